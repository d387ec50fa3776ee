/*
 * Checks how a graph agent turns its keyword options into memory settings, and how it then
 * searches and saves through the memory adapter. The fixture registers a back end that notes the
 * options it receives and returns one shared recording object, so what an agent did can be read
 * from that object afterwards. Option errors come out of the constructor, while errors during
 * search and save are swallowed: a search then gives an empty list and a save leaves a debug line.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/memory/factory.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace graph_agent_test;
namespace logging = ornil::rt::logging;

// Differs from its base in nothing but its type, which is enough to change an identity derived
// from class and name.
class OtherKind : public TestGraphAgent {
 public:
  using TestGraphAgent::TestGraphAgent;
};

class GraphAgentMemory : public ::testing::Test {
 protected:
  // The factory is shared by the whole process and the hook holds `this`, so the destructor must
  // remove the entry before a later test could call into a dead fixture.
  GraphAgentMemory() {
    ornil_agents::memory::MemoryFactory::register_backend(
        "recording", {.validate_env = nullptr, .create = [this](const rt::Map& options) {
                        // Overwrites the options of the previous creation, so a test sees those of
                        // the latest agent.
                        memory->options = options;
                        ++created;
                        return memory;
                      }});
  }
  ~GraphAgentMemory() override { ornil_agents::memory::MemoryFactory::unregister_backend("recording"); }

  // The name is fixed, so two agents made here differ in their keyword options and in nothing
  // else.
  std::shared_ptr<TestGraphAgent> agent(rt::Map kwargs) {
    ReactAgentOptions options = named("keeper");
    options.kwargs = std::move(kwargs);
    return make_agent<TestGraphAgent>(std::move(options));
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  std::shared_ptr<RecordingMemory> memory = std::make_shared<RecordingMemory>();
  int created = 0;
};

TEST_F(GraphAgentMemory, OptionsDefaultsAndTheIdentity) {
  auto plain = agent({});
  EXPECT_FALSE(plain->_memory_enabled());
  EXPECT_EQ(plain->memory, nullptr);
  EXPECT_EQ(plain->memory_retrieval_limit, 5);
  EXPECT_EQ(plain->memory_max_chars, 1500);
  EXPECT_TRUE(plain->save_interaction_to_memory);
  // The identity hashes the most-derived class with the name.
  EXPECT_EQ(plain->memory_agent_id, "agent-" + rt::crypto::sha256_hex(plain->class_name() + ":keeper"));
  // "agent-" has 6 characters and a SHA-256 digest in hex has 64, which gives 70.
  EXPECT_EQ(plain->memory_agent_id.size(), 70u);
  ReactAgentOptions other = named("keeper");
  EXPECT_NE(make_agent<OtherKind>(other)->memory_agent_id, plain->memory_agent_id);
  // An explicit id is used as it is, turned into text and not hashed.
  EXPECT_EQ(agent({{"agent_id", 42}})->memory_agent_id, "42");

  // An empty back end name leaves memory off without calling the factory. The numbers are still
  // parsed: " 7 " loses its blanks and becomes 7, and 9.9 is cut to 9, not rounded to 10.
  auto off = agent({{"memory_backend", ""}, {"memory_retrieval_limit", " 7 "}, {"memory_max_chars", 9.9}});
  EXPECT_EQ(created, 0);
  EXPECT_EQ(off->memory_retrieval_limit, 7);
  EXPECT_EQ(off->memory_max_chars, 9);

  auto on = agent({{"memory_backend", "recording"}, {"memory_namespace", ""}});
  EXPECT_EQ(created, 1);
  EXPECT_EQ(on->memory, memory);
  // Both members refer to the one adapter object.
  EXPECT_EQ(on->_mem0_client, memory);
  EXPECT_EQ(memory->options.keys(), (std::vector<std::string>{"limit", "max_chars"}));  // no empty namespace
  // The agent itself is dropped at once; its options survive in the shared recording object.
  agent({{"memory_backend", "recording"}, {"memory_namespace", "team"}});
  EXPECT_EQ(memory->options.get("namespace"), rt::Value("team"));
}

TEST_F(GraphAgentMemory, BadOptionsFailTheConstructor) {
  // Text that is no number is a value error, whereas a list, which cannot be converted at all, is
  // a type error.
  EXPECT_THROW(agent({{"memory_retrieval_limit", "seven"}}), rt::ValueError);
  EXPECT_THROW(agent({{"memory_max_chars", rt::make_list()}}), rt::TypeError);
  try {
    agent({{"memory_backend", "nowhere"}});
    FAIL();
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown memory backend: nowhere");
  }
}

// Case and surrounding blanks do not matter. Text that is not one of the false words counts as
// true, so "anything" turns saving on, while empty text and null turn it off.
TEST_F(GraphAgentMemory, SavingIsParsedTheUsualWay) {
  struct Case {
    rt::Value given;
    bool expected;
  };
  const Case cases[] = {{" FALSE ", false}, {"True", true},  {"0", false},         {"no", false},
                        {"off", false},     {"n", false},    {"", false},          {0, false},
                        {"yes", true},      {1, true},       {rt::Value(), false}, {"anything", true}};
  for (const Case& c : cases)
    EXPECT_EQ(BaseLangGraphAgent::_parse_bool_value(c.given), c.expected) << c.given.repr();
  EXPECT_FALSE(agent({{"save_interaction_to_memory", "0"}})->save_interaction_to_memory);
}

TEST_F(GraphAgentMemory, SearchAndSaveAreBestEffort) {
  auto off = agent({});
  // With memory off a search still gives a list, so callers need no separate check.
  EXPECT_EQ(rt::run_blocking(off->_memory_search("q", rt::Value())), rt::make_list());
  rt::run_blocking(off->_memory_save_interaction("q", "a", rt::Value()));
  EXPECT_EQ(capture.messages(logging::DEBUG).back(),
            "Memory: Skipping save_interaction - saving disabled, memory disabled, or empty text");

  auto on = agent({{"memory_backend", "recording"}, {"memory_retrieval_limit", 3}});
  memory->hits = rt::Value::list({rt::Value::map({{"memory", "likes tea"}})});
  // An empty user id is treated like none: the search falls back to the agent's own identity, as
  // the recorded call shows.
  EXPECT_EQ(rt::run_blocking(on->_memory_search("q", rt::Value(""))), memory->hits);
  EXPECT_EQ(memory->searches.back(), (rt::Map{{"query", "q"}, {"user_id", on->memory_agent_id}, {"limit", 3}}));
  rt::run_blocking(on->_memory_search("q", rt::Value("user-1")));
  EXPECT_EQ(memory->searches.back().get("user_id"), rt::Value("user-1"));
  EXPECT_EQ(rt::run_blocking(on->_memory_search(rt::Value::map({{"query", "q"}}), rt::Value())), rt::make_list());
  EXPECT_EQ(memory->searches.size(), 2u);  // a query that is no text never reaches the adapter
  // An answer wrapped in a mapping still reaches the caller as a list.
  memory->hits = rt::Value::map({{"results", rt::make_list()}});
  EXPECT_EQ(rt::run_blocking(on->_memory_search("q", rt::Value())), rt::make_list());

  // Sits on the edge of the log preview: 50 characters are shown whole, while 51 are cut to 50 and
  // followed by "...".
  const std::string fifty(50, 'u');
  capture.handler().clear();
  rt::run_blocking(on->_memory_save_interaction(rt::Value(fifty), rt::Value(fifty + "a"), rt::Value("")));
  EXPECT_EQ(capture.messages(logging::INFO),
            std::vector<std::string>{"Memory: Saving interaction for user_id='" + on->memory_agent_id + "' - User: '" +
                                     fifty + "' AI: '" + fifty + "...'"});
  // The count stays at 1, from the save just before.
  rt::run_blocking(on->_memory_save_interaction("q", "", rt::Value()));
  EXPECT_EQ(memory->saved.size(), 1u);  // an empty answer is skipped

  // Makes the adapter count as one without a save method, which earns a warning that names its
  // type.
  memory->saves = false;
  capture.handler().clear();
  rt::run_blocking(on->_memory_save_interaction("q", "a", rt::Value()));
  EXPECT_EQ(capture.messages(logging::WARNING),
            std::vector<std::string>{"Memory: save_interaction method NOT available on memory adapter (type: RecordingMemory)"});

  memory->saves = true;
  // From here the adapter's calls throw, and neither call below may pass that on.
  memory->fails = true;
  capture.handler().clear();
  EXPECT_EQ(rt::run_blocking(on->_memory_search("q", rt::Value())), rt::make_list());
  rt::run_blocking(on->_memory_save_interaction("q", "a", rt::Value()));
  // The log was cleared just before, so comparing the whole list also proves that nothing else was
  // written at this level.
  const auto debug = capture.messages(logging::DEBUG);
  EXPECT_EQ(debug, (std::vector<std::string>{"Memory: search ignored error: memory service down",
                                            "Memory: save_interaction ignored error: memory service down"}));
}

}  // namespace
