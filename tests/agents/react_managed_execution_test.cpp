// Managed tool execution: references to stored outputs resolved before the tool runs, the run
// configuration each call's tool receives, and every failure turned into the call's text.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/a2a_stream_linkage.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/graph/graph.hpp"
#include "runtime/async.hpp"
#include "runtime/text/utf8.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/agents/react_tool_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using namespace react_tool_test;
using graph_agent_test::TestGraphAgent;
using ornil_agents::utils::langgraph::StoreOutputParams;
namespace langgraph = ornil_agents::utils::langgraph;
using rt::testing::owned;
using Managed = LangGraphReactAgent::ManagedToolOutput;

// The kind is tested first, so a value that holds no text gives false and as_text() is not
// reached. With position 0, rfind can match only at the very start, so this is a prefix test.
bool starts_with(const rt::Value& text, const std::string& prefix) {
  return text.is_text() && text.as_text().rfind(prefix, 0) == 0;
}

// A tool that records the arguments and configuration of each run. Asynchronous: it runs on the
// loop, so calls of one step append in turn (a blocking one would run on worker threads at once).
struct Recorder {
  // Both lists grow by one entry per run, so the same index in each belongs to the same call.
  // Tests read back() for the latest run and size() for the number of runs.
  std::vector<rt::Value> args;
  std::vector<rt::Value> configs;
  // The lambda keeps a raw `this`, so the recorder must stay in place and outlive every tool made
  // from it. Tools made by several calls of this method all write to the same two lists.
  lc::ToolPtr tool(std::string name = "inspect") {
    return async_tool(std::move(name),
                      [this](rt::Map given, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> {
                        // The run is recorded before the fixed answer is returned, so a test that
                        // has received "inspected" can read back() at once.
                        args.push_back(rt::Value(std::move(given)));
                        configs.push_back(std::move(config));
                        co_return rt::Value("inspected");
                      });
  }
};

// A streaming tool that records what its streaming run is given.
class StreamingRecorder : public lc::StructuredTool {
 public:
  std::vector<rt::Map> kwargs;
  StreamingRecorder()
      : StructuredTool(
            "inspect", "streams", lc::ToolSchema{},
            SyncFunction([](const rt::Map&, const lc::RunnableConfig&) { return rt::Value("plain run"); })) {}
  // Offers the streaming route. The two routes answer with different texts, "plain run" and
  // "streamed", so the final message shows which one was taken.
  bool has_streaming() const override { return true; }
  // This is a plain function and not a coroutine: the arguments are recorded at the call itself,
  // whether or not a reader later pulls the chunk.
  rt::AsyncStream<rt::Value> arun_streaming(rt::Map given) override {
    kwargs.push_back(given);
    return one_chunk();
  }

 private:
  // Being static, the coroutine holds no pointer to the tool, so the stream does not depend on the
  // tool's lifetime.
  static rt::AsyncStream<rt::Value> one_chunk() {
    rt::Value chunk = rt::Value::map({{"content", "streamed"}});
    co_yield chunk;
  }
};

// A test builds an agent with agent_with, puts outputs in place with store, sends one call through
// run, and then looks at the returned output, the recorder and the captured log. The manager can
// reach a call from two sides, the agent's options and the state, and a test may supply one
// without the other.
class ReactAgentManagedExecution : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  // Members are built in this order and destroyed in reverse, so the capture begins after the
  // logger manager exists and ends before it goes.
  ornil::testing::LogCapture capture;
  // GoogleTest builds a new fixture object for each test, so every test starts with a manager of
  // its own and can reuse ids such as "prev_1".
  std::shared_ptr<langgraph::ToolOutputManager> manager = std::make_shared<langgraph::ToolOutputManager>();
  Recorder recorder;

  // Null gives an agent without a manager, whatever the state carries. The fixture's manager is
  // shared and not copied, so outputs stored after the agent was built are still found.
  std::shared_ptr<TestGraphAgent> agent_with(std::shared_ptr<langgraph::ToolOutputManager> own_manager) {
    ReactAgentOptions options = graph_agent_test::named("manager");
    options.tool_output_manager = std::move(own_manager);
    return make_agent<TestGraphAgent>(std::move(options));
  }
  // Wraps the fixture's own pointer, which lets a test check by identity that the tool received
  // this very manager.
  rt::Value state() const { return rt::Value::map({{"tool_output_manager", rt::Value(manager)}}); }
  static rt::Map inspect_call(rt::Map args, std::string id = "c1") {
    return rt::Map{{"id", id}, {"name", "inspect"}, {"args", rt::Value(std::move(args))}};
  }
  static Managed run(TestGraphAgent& agent, lc::ToolPtr tool, rt::Map tool_call, rt::Value config,
                     rt::Value in_state) {
    // The agent takes the id twice, inside the call and as an argument of its own. Reading it from
    // the call keeps the two equal.
    const std::string id = tool_call.get("id").str();
    // The lambda captures the parameters and `id` by reference. That holds only because rt::run
    // completes the coroutine before this function returns.
    return rt::run(owned([&]() -> rt::Awaitable<Managed> {
      co_return co_await agent._execute_tool_with_management(tool, tool_call, id, config, in_state);
    }));
  }
  // Outputs are kept per thread. The default "t1" matches the thread most calls here run in; an
  // output stored under another thread is not found from there.
  void store(const std::string& call_id, rt::Value data, const std::string& thread_id = "t1") {
    manager->store_output(StoreOutputParams{.call_id = call_id,
                                            .tool_name = "maker",
                                            .data = std::move(data),
                                            .tool_args = {},
                                            .thread_id = thread_id});
  }
};

// The two kinds of failure leave different traces: a tool that is not found reports a time of zero
// and logs no error, while a tool that throws has a measured time and one error record.
TEST_F(ReactAgentManagedExecution, AMissingOrFailingToolBecomesTheCallsText) {
  auto agent = agent_with(nullptr);
  const Managed missing = run(*agent, nullptr, inspect_call({}), thread_config("t1"), rt::make_map());
  EXPECT_EQ(missing.output, rt::Value("Error: Tool 'inspect' not found."));
  EXPECT_EQ(missing.execution_time, 0.0);
  EXPECT_TRUE(missing.references.empty());
  EXPECT_TRUE(capture.messages(rt::logging::ERROR).empty());
  // A name of the model's own, of any length, is quoted by an excerpt.
  const std::string long_name(200 * 1024, 'n');
  // The name is 200 * 1024 = 204800 letters long. The expected text is built with the same excerpt
  // helper, so the check does not depend on where the helper cuts.
  const Managed unnamed =
      run(*agent, nullptr, rt::Map{{"id", "c1"}, {"name", long_name}, {"args", rt::make_map()}},
          thread_config("t1"), rt::make_map());
  EXPECT_EQ(unnamed.output, rt::Value("Error: Tool '" + rt::utf8::excerpt(long_name) + "' not found."));

  // Only the exception's message, "bad input", reaches the call's text and the log line; the
  // exception's type is not named in either.
  auto boom = blocking_tool("boom", [](const rt::Map&, const lc::RunnableConfig&) -> rt::Value {
    throw rt::ValueError("bad input");
  });
  const Managed failed = run(*agent, boom, rt::Map{{"id", "c2"}, {"name", "boom"}, {"args", rt::make_map()}},
                             thread_config("t1"), rt::make_map());
  EXPECT_EQ(failed.output, rt::Value("Error executing tool 'boom': bad input"));
  EXPECT_GT(failed.execution_time, 0.0);
  const auto errors = capture.handler().records();
  ASSERT_EQ(capture.messages(rt::logging::ERROR),
            std::vector<std::string>{"Tool execution error: bad input"});
  // This loop would also pass if it met no error record. The assertion above, which demands
  // exactly one error message, is what gives it something to check.
  for (const auto& record : errors) {
    if (record.levelno == rt::logging::ERROR) {
      EXPECT_TRUE(record.exc_info);
    }
  }
}

// Without a manager on both sides the tool gets the model's arguments, reference texts included;
// with them every reference is checked, also in a thread that holds no outputs yet.
TEST_F(ReactAgentManagedExecution, ArgumentsPassUnresolvedOnlyWithoutAManager) {
  // "abc" is a well-formed id with nothing stored under it, while "not valid!" breaks the format.
  // The pair covers both refusals tested below; here both must arrive exactly as written.
  const rt::Value args = rt::Value::map({{"data", "$tool_output.abc"}, {"bad", "$tool_output.not valid!"}});
  auto without_manager = agent_with(nullptr);
  const Managed plain =
      run(*without_manager, recorder.tool(), inspect_call(args.as_map()), thread_config("t1"), state());
  EXPECT_EQ(plain.output, rt::Value("inspected"));
  EXPECT_EQ(recorder.args.back(), args);
  // The state did carry a manager, yet neither key was added: the agent needs one of its own as
  // well.
  EXPECT_FALSE(recorder.configs.back().contains("tool_output_manager"));
  EXPECT_FALSE(recorder.configs.back().contains("call_id"));

  auto with_manager = agent_with(manager);
  // The manager now holds an output, but under t2, while the calls below run in t1.
  store("elsewhere", "other thread's data", "t2");
  const struct {
    const char* what;
    rt::Map args;
    std::string output;
  } cases[] = {
      {"a reference to nothing",
       {{"data", "$tool_output.abc"}},
       "Reference error in tool 'inspect': Tool output not found for call ID: abc in thread t1 | "
       "Reference: $tool_output.abc | Call ID: abc"},
      {"a malformed reference",
       {{"bad", "$tool_output.not valid!"}},
       "Reference error in tool 'inspect': Invalid reference format: $tool_output.not valid!. Expected: "
       "$tool_output.<call_id> | Reference: $tool_output.not valid!"},
  };
  for (const auto& c : cases) {
    // The two texts end differently: the well-formed reference is reported with "Call ID: abc",
    // the malformed one with the reference alone.
    const Managed refused =
        run(*with_manager, recorder.tool(), inspect_call(c.args), thread_config("t1"), state());
    EXPECT_EQ(refused.output, rt::Value(c.output)) << c.what;
  }
  // The single entry comes from the agent without a manager.
  EXPECT_EQ(recorder.args.size(), 1u);  // the tool never ran with a bad reference
  // The counterpart to the refusals: the same agent and state run the tool when the arguments hold
  // no reference, and the manager is put into the configuration although there was nothing to
  // resolve.
  const Managed clean =
      run(*with_manager, recorder.tool(), inspect_call({{"n", 1}}), thread_config("t1"), state());
  EXPECT_EQ(clean.output, rt::Value("inspected"));
  EXPECT_TRUE(recorder.configs.back().contains("tool_output_manager"));
}

// The stored value goes in as a map and not as its text. Both "data" and the first element of
// nested "items" become {"rows": [1, 2, 3]}, while the 7 beside it stays.
TEST_F(ReactAgentManagedExecution, StoredOutputsReplaceTheirReferencesAtAnyDepth) {
  auto agent = agent_with(manager);
  const rt::Value stored = rt::Value::map({{"rows", rt::Value::list({1, 2, 3})}});
  store("prev_1", stored);
  rt::Map args{{"data", "$tool_output.prev_1"},
               {"nested", rt::Value::map({{"items", rt::Value::list({"$tool_output.prev_1", 7})}})}};
  // Held in a variable so its arguments can be read after the run: resolving has to build new
  // arguments and leave these alone.
  const rt::Map tool_call = inspect_call(args, "c9");
  const Managed result = run(*agent, recorder.tool(), tool_call, thread_config("t1"), state());
  EXPECT_EQ(result.output, rt::Value("inspected"));
  EXPECT_EQ(recorder.args.back(),
            rt::Value::map(
                {{"data", stored}, {"nested", rt::Value::map({{"items", rt::Value::list({stored, 7})}})}}));
  EXPECT_EQ(tool_call.at("args").get("data"), rt::Value("$tool_output.prev_1"));  // the model's call keeps it
  // An identity check: the tool is handed the same manager object, not an equal one.
  EXPECT_TRUE(recorder.configs.back().get("tool_output_manager").is(rt::Value(manager)));
  EXPECT_EQ(recorder.configs.back().get("call_id"), rt::Value("c9"));
  // The debug line names the arguments, never what they hold.
  bool logged = false;
  for (const std::string& line : capture.messages(rt::logging::DEBUG)) {
    // Other debug lines may be logged as well; only the one with this opening is compared in full.
    if (line.rfind("Resolved references for tool 'inspect'", 0) != 0) continue;
    logged = true;
    EXPECT_EQ(line,
              "Resolved references for tool 'inspect' in thread 't1', Resolved args: {'data': '***', "
              "'nested': '***'}");
  }
  // Without the flag the loop would pass even if the line had never been logged.
  EXPECT_TRUE(logged);
}

TEST_F(ReactAgentManagedExecution, ABadReferenceOrAnUnreadableThreadStopsTheCallBeforeTheToolRuns) {
  auto agent = agent_with(manager);
  // With an output present in t1, it is the unknown id that fails the call and not an empty
  // thread.
  store("prev_1", "data");
  const Managed missing = run(*agent, recorder.tool(), inspect_call({{"data", "$tool_output.missing"}}),
                              thread_config("t1"), state());
  EXPECT_TRUE(starts_with(missing.output,
                          "Reference error in tool 'inspect': Tool output not found for call ID: missing"))
      << missing.output.str();
  // Counted before the second call, so only the first failure can be in the log. ASSERT ends the
  // test on a wrong count, which keeps the index below valid.
  ASSERT_EQ(capture.messages(rt::logging::ERROR).size(), 1u);
  EXPECT_EQ(capture.messages(rt::logging::ERROR)[0].rfind("Tool reference error: ", 0), 0u);

  // A configuration without the thread key: the thread cannot be read for resolution.
  const rt::Value no_thread = rt::Value::map({{"configurable", rt::make_map()}});
  // The call has no arguments at all and still fails, so with a manager on both sides the thread
  // is read before it is known whether anything needs resolving.
  const Managed unreadable = run(*agent, recorder.tool(), inspect_call({}), no_thread, state());
  EXPECT_TRUE(starts_with(unreadable.output, "Error executing tool 'inspect': ")) << unreadable.output.str();
  // Both calls share the recorder, so an empty list shows that neither of them reached the tool.
  EXPECT_TRUE(recorder.args.empty());
}

// Each call of a step sees the step of the running A2A stream that announced it, in a
// "configurable" of its own; the node's configuration is shared by every call and stays as it was.
TEST_F(ReactAgentManagedExecution, EachCallSeesOnlyItsOwnParentStep) {
  auto agent = agent_with(nullptr);
  auto tool = recorder.tool();
  // Unlike run, the node is not handed a tool; it finds "inspect" among the agent's resolved
  // tools.
  agent->resolved_tools = {tool};
  auto linkage = std::make_shared<A2AStreamLinkage>();
  // Set from a raw pointer, which does not keep the agent alive; the local shared pointer does so
  // for the whole run.
  linkage->agent = static_cast<const BaseLangGraphAgent*>(agent.get());
  linkage->thread_id = "t1";
  // c3 is announced with an empty step, which must count as no step at all. It is the call that
  // ends up as "none" below.
  linkage->tool_parent_steps = {{"c1", "step_1"}, {"c2", "step_2"}, {"c3", ""}};
  // Kept under its own name because it is compared twice later: by identity for the call without a
  // step, and by content for changes made to it.
  const rt::Value configurable = rt::Value::map({{"thread_id", "t1"}, {"user", "u"}});
  const rt::Value config = rt::Value::map({{"configurable", configurable}});
  lg::NodeFn node = agent->_create_tool_node_logic();
  const rt::Value in_state =
      state_with(turn({call("c1", "inspect"), call("c2", "inspect"), call("c3", "inspect")}));
  rt::run(owned([&]() -> rt::Awaitable<void> {
    // Set inside the coroutine that awaits the node, so the calls made under it see the linkage
    // while the separate run at the end of the test does not.
    A2A_STREAM_LINKAGE_CVAR.set(linkage);
    co_await node(in_state, config);
  }));

  ASSERT_EQ(recorder.configs.size(), 3u);
  std::vector<std::string> seen;
  for (const rt::Value& given : recorder.configs) {
    const rt::Value step = given.get("parent_step_id");
    if (step.is_null()) {
      EXPECT_TRUE(given.get("configurable").is(configurable));  // no step: the node's own, untouched
      seen.push_back("none");
      continue;
    }
    // The step is given in two places, at the top level and inside "configurable", and both must
    // agree. The other entries are carried over from the node's configuration.
    EXPECT_EQ(given.get("configurable"),
              rt::Value::map({{"thread_id", "t1"}, {"user", "u"}, {"parent_step_id", step}}));
    seen.push_back(step.as_text());
  }
  // Sorting frees the check from the order in which the three calls ran.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"none", "step_1", "step_2"}));
  // A step written into the shared map would show up here as a third key.
  EXPECT_EQ(configurable, rt::Value::map({{"thread_id", "t1"}, {"user", "u"}}));

  // Outside a stream no call has a parent step.
  const Managed plain = run(*agent, tool, inspect_call({}), config, rt::make_map());
  EXPECT_EQ(plain.output, rt::Value("inspected"));
  EXPECT_FALSE(recorder.configs.back().contains("parent_step_id"));
}

// Inside a running graph: a streaming tool gets the resolved arguments, as a plain tool would.
TEST_F(ReactAgentManagedExecution, AStreamingToolGetsTheResolvedArguments) {
  auto agent = agent_with(manager);
  auto tool = std::make_shared<StreamingRecorder>();
  agent->resolved_tools = {tool};
  store("prev_1", "the stored rows");
  // A graph of one node that is also the entry point, so the state goes straight to the tools
  // without a model turn.
  lg::StateGraph builder(ReactAgentState::schema());
  builder.add_node("tools", agent->_create_tool_node_logic());
  builder.set_entry_point("tools");
  auto graph = builder.compile();
  rt::Map input = state_with(turn({call("c1", "inspect", {{"data", "$tool_output.prev_1"}})})).as_map();
  // The agent's own manager is not enough: without this entry the reference would reach the tool
  // as plain text.
  input.set("tool_output_manager", rt::Value(manager));
  const rt::Value final_state = rt::run(owned([&]() -> rt::Awaitable<rt::Value> {
    co_return co_await graph->ainvoke(rt::Value(input), thread_config("t1"));
  }));
  ASSERT_EQ(tool->kwargs.size(), 1u);
  EXPECT_EQ(tool->kwargs[0].get("data"), rt::Value("the stored rows"));
  const rt::List& messages = final_state.get("messages").as_list();
  // The last message is the tool's answer. Its text is the chunk's "content", not the chunk's map
  // written out.
  EXPECT_EQ(messages.back().object_as<lc::ToolMessage>()->text(), "streamed");
}

// The tool ran: a store that fails is logged, and the model still gets the output.
TEST_F(ReactAgentManagedExecution, AFailingStoreKeepsTheToolsOutput) {
  // Only store_output is replaced; everything else is the real manager, so the call gets past
  // resolution and fails at the store.
  struct FailingManager : langgraph::ToolOutputManager {
    void store_output(const StoreOutputParams&) override {
      throw rt::ConnectionError("object store unreachable");
    }
  };
  struct MarkedTool : lc::StructuredTool {
    MarkedTool()
        : StructuredTool("report", "reports", lc::ToolSchema{},
                         SyncFunction([](const rt::Map&, const lc::RunnableConfig&) {
                           return rt::Value("the report");
                         })) {}
    // Asks for the output to be stored. Without it the call need not reach the failing store, and
    // the test would show nothing.
    bool store_final_output() const override { return true; }
  };
  auto failing = std::make_shared<FailingManager>();
  auto agent = agent_with(failing);
  const Managed result =
      run(*agent, std::make_shared<MarkedTool>(),
          rt::Map{{"id", "c1"}, {"name", "report"}, {"args", rt::make_map()}}, thread_config("t1"),
          rt::Value::map({{"tool_output_manager", rt::Value(failing)}}));
  EXPECT_EQ(result.output, rt::Value("the report"));
  // The one error proves that the store was tried; the right output alone would also be seen if
  // nothing had been stored.
  EXPECT_EQ(capture.messages(rt::logging::ERROR).size(), 1u);
}

}  // namespace
