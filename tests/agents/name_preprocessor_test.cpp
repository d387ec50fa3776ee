/*
 * Checks how tool and agent names are rewritten to suit the Google and OpenAI naming rules. The
 * fixture holds one preprocessor of each kind beside a log capture, since a bad first character is
 * reported as a warning while a usable name is still returned. Later tests cover length limits,
 * the facade that picks a rule set by provider name, and overriding the steps that the rule sets
 * share.
 */
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/name_preprocessor.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils::name_preprocessor;

class NamePreprocessorTest : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  GoogleNamePreprocessor google;
  OpenAINamePreprocessor openai;

  // Counts what has been captured since the last clear, so a caller has to clear the handler
  // before the call it wants to measure.
  size_t warnings() const { return capture.messages(logging::WARNING).size(); }
};

TEST_F(NamePreprocessorTest, WorkedExamples) {
  struct Case {
    std::string name;
    const char* google_tool;
    const char* google_agent;
    const char* openai_tool;
    bool warns;  // under both Google rules
  };
  // Characters that aren't allowed become underscores, runs of underscores shrink to one, and a
  // trailing one is dropped unless it is the whole name. For "!!!" the Google tool rule adds its
  // prefix to the underscores, and trimming leaves "Tool". The warning judges the name as given: "
  // leading space" warns although its cleaned form starts with an underscore, while "été" doesn't,
  // because é is a letter.
  const Case cases[] = {
      {"get weather", "get_weather", "get_weather", "get_weather", false},
      {"2nd search tool", "Tool_2nd_search_tool", "Agent_2nd_search_tool", "2nd_search_tool", true},
      {"Weather Agent 2.0", "Weather_Agent_2_0", "Weather_Agent_2_0", "Weather_Agent_2_0", false},
      {"my-tool__name__", "my-tool_name", "my_tool_name", "my-tool_name", false},
      {" leading space", "Tool_leading_space", "Agent_leading_space", "_leading_space", true},
      {"-dash", "Tool_-dash", "Agent_dash", "-dash", true},
      {"café finder", "caf_finder", "café_finder", "caf_finder", false},
      {"été", "_t", "été", "_t", false},
      {"!!!", "Tool", "Agent", "_", true},
      {"___", "_", "_", "_", false},
      {"", "Tool", "Agent", "_", true},
      {"Tool_", "Tool", "Tool", "Tool", false},
      // A combining mark is not a word character; the precomposed letter is.
      {"e\u0301clair", "e_clair", "e_clair", "e_clair", false},
      {"名字", "_", "名字", "_", false},
      // Numbers of any script are word characters in agent names.
      {"agent_½_Ⅻ_٣", "agent", "agent_½_Ⅻ_٣", "agent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each Google call, so that a warning from the tool rule isn't counted against
    // the agent rule.
    capture.handler().clear();
    EXPECT_EQ(google.sanitize_tool_name(c.name), c.google_tool);
    EXPECT_EQ(warnings(), c.warns ? 1u : 0u);
    capture.handler().clear();
    EXPECT_EQ(google.sanitize_agent_name(c.name), c.google_agent);
    EXPECT_EQ(warnings(), c.warns ? 1u : 0u);
    capture.handler().clear();
    EXPECT_EQ(openai.sanitize_tool_name(c.name), c.openai_tool);
    // The OpenAI agent rule returns the name untouched, spaces and all.
    EXPECT_EQ(openai.sanitize_agent_name(c.name), c.name);
    EXPECT_EQ(warnings(), 0u);
  }
}

TEST_F(NamePreprocessorTest, TheWarningText) {
  google.sanitize_tool_name("2nd search tool");
  google.sanitize_agent_name("");
  // Both rules log the same sentence, with the name as it was given. An empty name therefore
  // leaves nothing between the colon and the full stop.
  EXPECT_EQ(
      capture.messages(logging::WARNING),
      (std::vector<std::string>{
          "Invalid agent name: 2nd search tool. Agent name should start with a letter or an underscore.",
          "Invalid agent name: . Agent name should start with a letter or an underscore."}));
}

TEST_F(NamePreprocessorTest, LengthsCountCodePoints) {
  // 62 + 1 + 5 = 68 characters, so the two limits cut at different places. Google's 63 ends on the
  // underscore, which stays because trimming isn't repeated after the cut; OpenAI's 64 reaches the
  // first b. Google agent names have no such limit.
  std::string long_name = std::string(62, 'a') + "_" + std::string(5, 'b');
  EXPECT_EQ(google.sanitize_tool_name(long_name), std::string(62, 'a') + "_");
  EXPECT_EQ(openai.sanitize_tool_name(long_name), std::string(62, 'a') + "_b");
  EXPECT_EQ(google.sanitize_agent_name(long_name), long_name);

  std::string xs(70, 'x');
  EXPECT_EQ(google.sanitize_tool_name(xs), std::string(63, 'x'));
  EXPECT_EQ(openai.sanitize_tool_name(xs), std::string(64, 'x'));
  EXPECT_EQ(google.sanitize_agent_name(xs), xs);

  // 70 two-byte letters: the agent rule keeps them all, and the tool rules never cut one in half.
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "é";
  EXPECT_EQ(google.sanitize_agent_name(accents), accents);
  // Each é becomes an underscore, the run of 70 shrinks to one, and that trailing one is dropped,
  // leaving "a".
  EXPECT_EQ(google.sanitize_tool_name("a" + accents), "a");
}

TEST_F(NamePreprocessorTest, FacadeChoosesByExactProviderName) {
  struct Case {
    std::optional<std::string> provider;
    bool openai_rules;
  };
  // The match is exact, so another case or a trailing space misses the OpenAI rules. Any provider
  // that isn't matched, including an empty or absent one, gets the Google rules.
  const Case cases[] = {
      {"openai", true},   {"openai-compatible", true}, {"google", false}, {"OpenAI", false},
      {"openai ", false}, {"anthropic", false},        {"", false},       {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.value_or("<missing>"));
    NamePreprocessor facade(c.provider);
    EXPECT_EQ(facade.provider, c.provider);
    // The cast gives null for another type, so this pair of checks shows which rule set the facade
    // owns, not just how it behaves on one name.
    EXPECT_EQ(dynamic_cast<OpenAINamePreprocessor*>(facade.preprocessor.get()) != nullptr, c.openai_rules);
    EXPECT_EQ(dynamic_cast<GoogleNamePreprocessor*>(facade.preprocessor.get()) != nullptr, !c.openai_rules);
    EXPECT_EQ(facade.sanitize_tool_name("2nd tool"), c.openai_rules ? "2nd_tool" : "Tool_2nd_tool");
  }
  NamePreprocessor openai_facade("openai");
  std::string odd = "1 agent with spaces " + std::string(80, 'z');
  EXPECT_EQ(openai_facade.sanitize_agent_name(odd), odd);
  openai_facade.provider = "google";  // the choice was made at construction
  EXPECT_EQ(openai_facade.sanitize_tool_name("2nd tool"), "2nd_tool");
  EXPECT_TRUE(capture.messages(logging::INFO).empty());
}

// Derived rules reach the shared steps through the object, so an override takes effect.
TEST_F(NamePreprocessorTest, SharedStepsCanBeReplaced) {
  // Google's sanitize_agent_name has to call clean_up_name virtually for the "!" to appear. That
  // the "!" survives also shows that no character replacement runs after this step.
  struct Shouting : GoogleNamePreprocessor {
    std::string clean_up_name(std::string_view name) const override {
      return GoogleNamePreprocessor::clean_up_name(name) + "!";
    }
  };
  Shouting shouting;
  EXPECT_EQ(shouting.sanitize_agent_name("hi there"), "hi_there!");

  struct Unfinished : BaseNamePreprocessor {
    std::string sanitize_agent_name(std::string_view name) const override {
      // The qualified call goes to the base class body instead of back to this override, and that
      // body throws.
      return BaseNamePreprocessor::sanitize_agent_name(name);
    }
    std::string sanitize_tool_name(std::string_view name) const override { return std::string(name); }
  };
  // Written as try and catch because the empty message is checked as well as the type. The
  // ADD_FAILURE line is reached only when nothing was thrown.
  try {
    Unfinished().sanitize_agent_name("x");
    ADD_FAILURE() << "expected NotImplementedError";
  } catch (const rt::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
  // A pattern such as "[a-z]" is refused with an error rather than applied or ignored.
  EXPECT_THROW(openai.regex_substitute("x", "[a-z]", "_"), rt::ValueError);
}

}  // namespace
