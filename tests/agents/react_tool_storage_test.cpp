// Automatic storage of the outputs of tools marked to keep them: what is stored, what is skipped,
// under which thread, and a failing store that leaves the call's output alone.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/graph/command.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;
using ornil_agents::schema::ToolStorageParams;
using ornil_agents::utils::langgraph::StoreOutputParams;
namespace langgraph = ornil_agents::utils::langgraph;

// Notes each request and then passes it to the real manager, so a test can inspect the parameters
// and also read the output back through get_output.
class RecordingManager : public langgraph::ToolOutputManager {
 public:
  std::vector<StoreOutputParams> stores;
  bool fails = false;
  void store_output(const StoreOutputParams& params) override {
    // Thrown before anything is recorded, so a failed store leaves the stores list at its old
    // length.
    if (fails) throw rt::ConnectionError("object store unreachable");
    stores.push_back(params);
    langgraph::ToolOutputManager::store_output(params);
  }
};

// The wrapped function plays no part in these tests, because outputs are handed straight to the
// storage step. The mark is read through the override each time, so a test can flip it after the
// tool is built.
class MarkedTool : public lc::StructuredTool {
 public:
  bool marked = true;
  MarkedTool()
      : StructuredTool("report", "makes a report", lc::ToolSchema{},
                       SyncFunction([](const rt::Map&, const lc::RunnableConfig&) { return rt::Value("unused"); })) {}
  bool store_final_output() const override { return marked; }
};

using graph_agent_test::command;

class ReactAgentToolStorage : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  // Must stay declared before agent and state, whose initializers use it. The same manager goes
  // into both, because an output is stored only when the agent and the state each have one.
  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  std::shared_ptr<TestGraphAgent> agent = make_agent<TestGraphAgent>(with_manager(manager));
  std::shared_ptr<MarkedTool> tool = std::make_shared<MarkedTool>();
  rt::Map state{{"tool_output_manager", rt::Value(manager)}};
  // Not const, because the thread tests replace it between calls to store.
  rt::Value config = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}});
  rt::Map resolved_args{{"rows", 3}};

  static ReactAgentOptions with_manager(std::shared_ptr<RecordingManager> manager) {
    ReactAgentOptions options = graph_agent_test::named("keeper");
    options.tool_output_manager = std::move(manager);
    return options;
  }
  // The data stored for one output, or none when nothing was stored.
  std::optional<rt::Value> store(const rt::Value& output, TestGraphAgent& by, const rt::Map& in_state) {
    // Success is judged by the growth of the stores list, so a skipped store and one that failed
    // and was logged both give an empty optional.
    const std::size_t before = manager->stores.size();
    // The call record has empty args while resolved_args has rows = 3, so the test can tell which
    // of the two is stored.
    ToolStorageParams params(tool, output, rt::Map{{"name", "report"}, {"args", rt::make_map()}, {"id", "call_7"}},
                             "call_7", resolved_args, in_state);
    by._handle_automatic_tool_storage(params, config);
    if (manager->stores.size() == before) return std::nullopt;
    return manager->stores.back().data;
  }
  std::optional<rt::Value> store(const rt::Value& output) { return store(output, *agent, state); }
};

TEST_F(ReactAgentToolStorage, TheStorablePartOfEachOutput) {
  const rt::Value result = rt::Value::list({1, 2});
  const rt::Value whole = rt::Value::map({{"rows", result}});
  const rt::Value update = rt::Value::map({{"artifacts", rt::make_list()}});
  struct Case {
    const char* name;
    rt::Value output;
    rt::Value stored;
    // Set where the stored value must be the very object taken from the output, not an equal copy.
    bool same_object;
  };
  // A result entry wins in mappings and commands alike; without one the whole mapping or update is
  // stored. A command with no update is stored as an empty mapping, so it still counts as an
  // output. Other values are stored as their text, 42 as \"42\".
  const std::vector<Case> cases = {
      {"text", rt::Value("hello"), rt::Value("hello"), false},
      {"empty text", rt::Value(""), rt::Value(""), false},
      {"mapping with result", rt::Value::map({{"result", result}, {"x", 1}}), result, true},
      {"mapping without result", whole, whole, true},
      {"command with result", command(rt::Value::map({{"result", "r"}, {"artifacts", rt::make_list()}})), rt::Value("r"), false},
      {"command without result", command(update), update, true},
      {"command without update", command(rt::Value()), rt::make_map(), false},
      {"command with an empty update", command(rt::make_map()), rt::make_map(), false},
      {"list", rt::Value::list({1, 2}), rt::Value("[1, 2]"), false},
      {"number", rt::Value(42), rt::Value("42"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<rt::Value> stored = store(c.output);
    // Empty text and empty mappings must get this far too: an empty output is stored, only a null
    // one is skipped.
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.stored);
    if (c.same_object) {
      EXPECT_TRUE(stored->is(c.stored));
    }
  }
  // This is the entry of the last row, the number. The reference stays valid because nothing more
  // is stored in this test.
  const StoreOutputParams& last = manager->stores.back();
  EXPECT_EQ(last.call_id, "call_7");
  EXPECT_EQ(last.tool_name, "report");
  EXPECT_EQ(last.tool_args, resolved_args);
  EXPECT_EQ(last.thread_id, "t1");
  EXPECT_EQ(last.agent_name, "keeper");
  EXPECT_FALSE(last.description || last.tags);
  // All rows were stored under the same call id and thread, so reading back gives the latest one.
  EXPECT_EQ(manager->get_output("call_7", "t1")->data, rt::Value("42"));
}

TEST_F(ReactAgentToolStorage, NothingIsStoredUnlessEveryGateIsOpen) {
  // Each check closes one gate while the others stay open: a null output, an unmarked tool, a
  // state without a manager, an agent without one. The last line opens them all, to prove that the
  // setup can store.
  EXPECT_FALSE(store(rt::Value()));  // no output
  tool->marked = false;
  EXPECT_FALSE(store(rt::Value("unmarked")));
  tool->marked = true;
  EXPECT_FALSE(store(rt::Value("no manager in the state"), *agent, rt::Map{}));
  auto unmanaged = make_agent<TestGraphAgent>(graph_agent_test::named("plain"));
  EXPECT_FALSE(store(rt::Value("the agent has none"), *unmanaged, state));
  // A closed gate is normal and must not log a warning.
  EXPECT_TRUE(capture.messages(rt::logging::WARNING).empty());
  EXPECT_TRUE(store(rt::Value("all open")));
}

TEST_F(ReactAgentToolStorage, TheThreadComesFromTheRunConfigurationAndAFailingStoreIsOnlyLogged) {
  config = rt::Value();  // a run without configuration stores under a thread of its own
  ASSERT_TRUE(store(rt::Value("orphan")));
  // The thread id is made up during the call, so only its length can be checked. One warning tells
  // that this happened.
  EXPECT_EQ(manager->stores.back().thread_id.size(), 36u);
  EXPECT_EQ(capture.messages(rt::logging::WARNING).size(), 1u);

  // Unlike a missing configuration, one that is there but names no thread gets no made-up id:
  // nothing is stored, and no exception reaches the caller.
  config = rt::Value::map({{"configurable", rt::make_map()}});  // no thread key
  manager->fails = false;
  EXPECT_FALSE(store(rt::Value("lost thread")));
  config = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}});
  manager->fails = true;
  // Drops what the earlier steps logged, so that the single error counted below comes from the
  // failing store.
  capture.handler().clear();
  EXPECT_NO_THROW(store(rt::Value("kept for the model")));
  const std::vector<std::string> errors = capture.messages(rt::logging::ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Agent 'keeper': Failed to store the output of tool 'report' (call_id: call_7), returning it unstored: "
            "object store unreachable");
}

}  // namespace
