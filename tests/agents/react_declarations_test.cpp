/*
 * Checks the declarations the ReAct agent rests on, then the small helpers that read a thread id,
 * extend the instruction and pick a run's answer. The first tests need no agent: they call the
 * schema's reducers directly and build a tool call context. The later ones build agents through
 * make_agent and call the helpers with hand-made states and configurations. ListedOutputs stands
 * in for the tool output manager, so a test decides which threads have outputs and what their
 * summary says. The same manager object goes into both the agent's options and the state, because
 * the instruction is extended only when both hold one.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/react_agent_state.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"
#include "platform/core/chunk.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
namespace lc = ornil::lc;
using namespace ornil_agents::agent;

TEST(ReactDeclarations, StateSchemaKeysAndHowUpdatesCombine) {
  const lg::StateSchema& schema = ReactAgentState::schema();
  std::vector<std::string> keys;
  for (const lg::ChannelSpec& channel : schema.channels()) keys.push_back(channel.key);
  // Vectors compare element by element, so this fixes the order of the channels as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "is_last_step", "remaining_steps", "event_emitter",
                                            "artifacts", "references", "metadata", "tool_output_manager",
                                            "total_usage"}));
  EXPECT_EQ(schema.find("is_last_step")->kind, lg::ChannelKind::IsLastStep);
  EXPECT_EQ(schema.find("remaining_steps")->kind, lg::ChannelKind::RemainingSteps);
  // A failure inside the loop would not say which channel it was about, so the key is added to the
  // message.
  for (const char* key : {"event_emitter", "artifacts", "metadata", "tool_output_manager"})
    EXPECT_EQ(schema.find(key)->kind, lg::ChannelKind::LastValue) << key;

  // The kind is asserted before the reducer is used, since the lines below call it directly.
  const lg::ChannelSpec& references = *schema.find("references");
  ASSERT_EQ(references.kind, lg::ChannelKind::Reduced);
  rt::Value chunk(ornil_core::Chunk::make(rt::Value("a"), rt::make_map()));
  // The reducer is run as for a first write: the channel's initial value on the left, a two-item
  // list on the right. The chunk stays and the plain string is dropped, which leaves one item.
  rt::Value merged = references.reducer(*references.initial, rt::Value::list({chunk, "not a chunk"}));
  ASSERT_EQ(merged.as_list().size(), 1u);  // even the first write passes the reducer
  EXPECT_TRUE(merged.as_list()[0].is(chunk));

  const lg::ChannelSpec& usage = *schema.find("total_usage");
  ASSERT_EQ(usage.kind, lg::ChannelKind::Reduced);
  // Adding the usage to itself makes the sum easy to see: 3 + 3 gives a total of 6.
  rt::Value one = rt::Value::map({{"input_tokens", 1}, {"output_tokens", 2}, {"total_tokens", 3}});
  EXPECT_EQ(usage.reducer(one, one).get("total_tokens"), rt::Value(6));
}

TEST(ReactDeclarations, ConstantsAndToolCallContext) {
  EXPECT_EQ(DEFAULT_INSTRUCTION, "You are a helpful assistant. Use the available tools to help answer questions.");
  EXPECT_EQ(TOOL_RUN_STREAMING_METHOD, "arun_streaming");
  EXPECT_EQ(TOOL_OUTPUT_MANAGER_KEY, "tool_output_manager");
  EXPECT_EQ(CALL_ID_KEY, "call_id");
  rt::Value artifacts = rt::make_list();
  // The decision is left out of the initializer and must start empty. The pending list must be the
  // very list passed in, not an equal copy, so that what is appended through the context shows up
  // for its owner.
  ToolCallContext context{.config = rt::make_map(), .state = rt::make_map(), .pending_artifacts = artifacts};
  EXPECT_FALSE(context.hitl_decision.has_value());
  EXPECT_TRUE(context.pending_artifacts.is(artifacts));
}

// A manager whose outputs are what the test says.
struct ListedOutputs : ornil_agents::utils::langgraph::ToolOutputManager {
  std::set<std::string> threads;
  // Line breaks, quotes and a dollar reference are in here on purpose: the block must carry the
  // summary through unchanged.
  std::string summary = "[\n  {\n    \"reference\": \"$tool_output.abc\"\n  }\n]";
  // With a thread id the answer is about that thread alone; without one it is whether any thread
  // has outputs.
  bool has_outputs(const std::optional<std::string>& thread_id) const override {
    return thread_id ? threads.count(*thread_id) > 0 : !threads.empty();
  }
  // The thread argument is ignored, so the same summary comes back for any thread. The check on 10
  // pins the limit the agent passes when it builds the block.
  std::string generate_summary(const std::string&, std::int64_t max_entries) const override {
    EXPECT_EQ(max_entries, 10);
    return summary;
  }
};

class React : public graph_agent_test::TestGraphAgent {
 public:
  using TestGraphAgent::TestGraphAgent;
};

class ReactAgentBlock : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the capture exists only while the
  // logger manager does.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(ReactAgentBlock, TheToolOutputBlockFollowsTheInstructionByteForByte) {
  auto outputs = std::make_shared<ListedOutputs>();
  outputs->threads = {"t1"};
  ReactAgentOptions options = graph_agent_test::named("reader");
  options.tool_output_manager = outputs;
  auto agent = make_agent<React>(options);
  const rt::Value config = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}});
  const rt::Value state = rt::Value::map({{"tool_output_manager", rt::Value(outputs)}});
  // Leading spaces, a line of blanks and a missing final newline would each be lost or altered if
  // the instruction were trimmed or dedented.
  const std::string base = "  Indented line\n   \nLast";
  // The literal is split before "ask" because a hex escape takes in all hex digits that follow it:
  // "\x94a" would be read as one escape. "\x99t" needs no split, as t is not a hex digit.
  const std::string expected =
      "\n  Indented line\n   \nLast\n\n"
      "<TOOL_OUTPUT_REFERENCES>\n"
      "\n"
      "# Goal\n"
      "- Use the most relevant stored tool output via \"$tool_output.<call_id>\" to avoid copying large data.\n"
      "\n"
      "# Usage\n"
      "- Syntax: \"$tool_output.<call_id>\" in any tool argument; returns the full stored output.\n"
      "- IDs: Use only those listed below; do not invent or modify.\n"
      "- Selection: Pick the most relevant (usually most recent).\n"
      "- Don\xE2\x80\x99ts: Don\xE2\x80\x99t paste raw output or expand references.\n"
      "- Errors: Invalid/missing IDs fail\xE2\x80\x94"
      "ask for the correct call_id or run the prerequisite tool.\n"
      "\n"
      "# Example\n"
      "- tool_name.run(tool_argument=\"$tool_output.abc123\")\n"
      "\n"
      "# User Output Schema\n"
      "- \"reference\": \"$tool_output.<call_id>\", \"tool\": \"<tool_name>\", \"agent\": \"<agent_name>\", "
      "\"data_preview\": \"<truncated preview>\"\n"
      "\n"
      "Available Outputs\n" +
      outputs->summary + "\n</TOOL_OUTPUT_REFERENCES>\n";
  EXPECT_EQ(agent->_build_tool_output_aware_instruction(base, state, config), expected);

  // Both gates, another thread's outputs, and no configuration at all leave the instruction alone.
  EXPECT_EQ(agent->_build_tool_output_aware_instruction(base, rt::make_map(), rt::Value()), base);
  // The state still carries a manager here, but this agent was given none, so its own gate stays
  // shut.
  auto ungated = make_agent<React>(graph_agent_test::named("ungated"));
  EXPECT_EQ(ungated->_build_tool_output_aware_instruction(base, state, config), base);
  // Outputs are listed for "t1" only, so the lookup for "t2" finds nothing to show.
  const rt::Value other = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t2"}})}});
  EXPECT_EQ(agent->_build_tool_output_aware_instruction(base, state, other), base);
  // Earlier calls may have logged too; clearing first makes the count of one below belong to the
  // next call alone.
  capture.handler().clear();
  EXPECT_EQ(agent->_build_tool_output_aware_instruction(base, state, rt::Value()), base);
  ASSERT_EQ(capture.messages(rt::logging::WARNING).size(), 1u);
  // The generated id differs from run to run, so only the start of the message is compared: rfind
  // with position 0 gives 0 exactly when the text begins with the prefix.
  EXPECT_EQ(capture.messages(rt::logging::WARNING)[0].rfind("Agent 'reader': No config provided, generated new thread_id: ", 0), 0u);
}

TEST_F(ReactAgentBlock, ThreadIdsAndTheAnswer) {
  ReactAgentOptions options = graph_agent_test::named("answers");
  options.thread_id_key = "conversation";
  auto agent = make_agent<React>(options);
  // The id is looked up under the agent's own key, and the number 42 comes back as text.
  EXPECT_EQ(agent->_extract_thread_id_from_config(rt::Value::map({{"configurable", rt::Value::map({{"conversation", 42}})}})),
            "42");
  // A configuration that has entries but no "configurable" is an error, while an empty one gets a
  // fresh id. Its 36 characters are the length of a UUID written with hyphens.
  EXPECT_THROW(agent->_extract_thread_id_from_config(rt::Value::map({{"metadata", rt::make_map()}})), rt::KeyError);
  EXPECT_EQ(agent->_extract_thread_id_from_config(rt::make_map()).size(), 36u);

  auto ai = [](std::string text) { return rt::Value(std::make_shared<lc::AIMessage>(std::move(text))); };
  auto human = [](std::string text) { return rt::Value(std::make_shared<lc::HumanMessage>(std::move(text))); };
  const std::string missing(EXTRACTION_FAILED_OUTPUT);
  struct Case {
    rt::Value state;
    rt::Value expected;
  };
  // The cases fix an order of precedence. A non-empty message list decides by its last message, so
  // an empty AI text gives "" and "output" is not consulted. With no messages, "output" counts
  // only if it is text: 3 gives the failure text. A state that is itself a string is returned as
  // it is, and a list is judged by its last item, where a human message is no answer.
  const Case cases[] = {
      {rt::Value::map({{"messages", rt::Value::list({human("q"), ai("answer")})}}), "answer"},
      {rt::Value::map({{"messages", rt::Value::list({ai("")})}, {"output", "ignored"}}), ""},
      {rt::Value::map({{"messages", rt::Value::list({rt::Value(std::make_shared<lc::ToolMessage>("tool said", "c1"))})}}),
       "tool said"},
      {rt::Value::map({{"messages", rt::make_list()}, {"output", "from output"}}), "from output"},
      {rt::Value::map({{"messages", rt::make_list()}, {"output", 3}}), missing},
      {rt::make_map(), missing},
      {rt::Value(""), ""},
      {rt::make_list(), missing},
      {rt::Value::list({"a", "b"}), "b"},
      {rt::Value::list({human("q")}), missing},
      {rt::Value(7), missing},
  };
  for (const Case& c : cases) EXPECT_EQ(agent->_format_graph_output(c.state), c.expected) << c.state.repr();
}

struct AsAgent : LangGraphAgent {
  using LangGraphAgent::LangGraphAgent;
  // The smallest graph that compiles: one node that returns null and is the entry point. The test
  // never runs it; the agent only has to be built.
  std::shared_ptr<const lg::CompiledStateGraph> define_graph(lg::StateGraph& b) override {
    b.add_node("n", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); });
    b.set_entry_point("n");
    return b.compile();
  }
  rt::Value _prepare_graph_input(const rt::Value&, const rt::Map&) override { return rt::make_map(); }
  // The qualified call reads the name declared by LangGraphAgent itself, whatever the object's
  // real type is.
  std::string own() const { return std::string(LangGraphAgent::own_class_name().name); }
};

TEST_F(ReactAgentBlock, AliasesNameThemselves) {
  auto alias = make_agent<AsAgent>(graph_agent_test::named("alias"));
  EXPECT_EQ(alias->own(), "LangGraphAgent");
  EXPECT_EQ(alias->class_name(), "AsAgent");  // an application's subclass names itself
  // This is checked at compile time, and it would also hold if the two names meant one class.
  static_assert(std::is_base_of_v<LangGraphReactAgent, LangChainAgent>);
}

}  // namespace
