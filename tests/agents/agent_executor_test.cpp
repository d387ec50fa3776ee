// The agent executor and its planning agent, against an OpenAI-compatible invoker talking to the
// scripted model server over HTTP.
#include "ornil_agents/executor/agent_executor.hpp"

#include <gtest/gtest.h>

#include "ornil_agents/executor/base.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/core/logger_manager.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/langflow_test_support.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/platform_chat/recording_handler.hpp"
#include "tests/support/log_capture.hpp"

namespace ornil_agents::executor {
namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;
using chat_test::RecordingHandler;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil_inference::Message;
using ornil_inference::ToolCall;
using testing::error_of;

// Writes down the value of every event it is handed, in order.
class RecordingEvents : public ornil_core::EventHandler {
 public:
  RecordingEvents() : EventHandler("recording") {}
  std::vector<rt::Value> values;
  rt::Awaitable<void> handle(const ornil_core::Event& event) override {
    values.push_back(event.value);
    // Makes the function a coroutine even though it awaits nothing; without it there would be no
    // awaitable to return.
    co_return;
  }
};

// Builds a tool with one argument "q" of any type that answers "<name> result", or throws when q
// is "fail". The tool keeps the raw pointer to calls, so that vector must outlive the tool's last
// run.
lc::ToolPtr tool(const std::string& name, std::vector<std::string>* calls = nullptr) {
  return lc::StructuredTool::from_function(name, "A tool",
                                           lc::ToolSchema::Builder("T").field("q", lc::arg_any()).build(),
                                           [name, calls](const rt::Map& args) {
                                             // Recorded before the check for "fail", so a call
                                             // that throws is written down as well.
                                             if (calls) calls->push_back(name + " " + rt::Value(args).repr());
                                             if (args.get("q") == rt::Value("fail"))
                                               throw rt::RuntimeError("tool broke");
                                             return rt::Value(name + " result");
                                           });
}

class ExecutorFixture : public ::testing::Test {
 protected:
  // The model is told about the tools by its invoker; the planning agent reads only their names.
  ornil_inference::LMInvokerPtr invoker(std::vector<lc::ToolPtr> tools = {}) {
    rt::List tool_list;
    for (auto& t : tools) tool_list.push_back(rt::Value(t));
    // With retries off, one model turn should make one request, which the request counts in the
    // tests rely on.
    rt::Map config{{"retry_config", rt::make_map({{"max_retries", 0}, {"timeout", 20.0}})},
                   {"tools", rt::Value(std::move(tool_list))}};
    return ornil_inference::build_lm_invoker(rt::Value("openai-compatible/fake-model@" + fake->base_url()),
                                             rt::Value("sk-test"), config);
  }
  std::vector<std::string> logged(int level) { return capture.messages(level); }

  // Runs while the test body does, so the blocking calls in a test can wait for its replies.
  // Replies are pushed before the run that needs them.
  ServerThread<FakeModelServer> fake;
  // Messages of the executor and of its planning agent are both read from this one logger.
  ornil::testing::LogCapture capture{
      ornil_core::LoggerManager().get_logger("ornil_agents.executor.agent_executor")};
};
using AgentExecutorTest = ExecutorFixture;
using MultiActionAgentTest = ExecutorFixture;

// Two model turns: the first reply asks for the search tool, the second is plain text and ends the
// run. The test follows that one step through the emitter, the callback handler, the log and the
// second request.
TEST_F(AgentExecutorTest, RunsTheModelsToolCallsUntilItAnswers) {
  fake->push(ScriptedReply::tool_call("model-id-1", "search", R"({"q": "x"})"));
  fake->push(ScriptedReply::text("The answer is 42."));
  auto events = std::make_shared<RecordingEvents>();
  auto emitter = std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{events});
  auto handler = std::make_shared<RecordingHandler>();
  std::vector<std::string> calls;
  std::vector<Message> memory{Message::user("earlier question"), Message::assistant("earlier answer")};
  // The same tool object goes to the invoker, which describes it to the model, and to the
  // executor, which runs it; leaving out either would break one half of the exchange.
  auto search = tool("search", &calls);
  AgentExecutor executor(ExecutorConfig("Be helpful.", invoker({search}), {search}, 15, std::nullopt, false,
                                        emitter, true, memory),
                         rt::Map{{"callbacks", rt::Value::list({rt::Value(handler)})}});

  rt::Map result = rt::run(executor.ainvoke(rt::Map{{"input", "What is it?"}}));
  EXPECT_EQ(result.at("output"), rt::Value("The answer is 42."));
  EXPECT_EQ(calls, std::vector<std::string>{"search {'q': 'x'}"});
  // The action is announced before the tool runs; the answer's text then streams through the same emitter.
  ASSERT_FALSE(events->values.empty());
  // Only the first value is compared, since the number of pieces in which the answer's text
  // streams is not what this test fixes.
  EXPECT_EQ(events->values[0], rt::Value("Invoking: `search` with `{'q': 'x'}`\n"));
  // The last word is the colour reported with the action. It is separate from the colour mapping
  // used for the tool's own run, which gives blue and yellow in
  // OneActionAwaitsCallbackHooksAndToolInOrder.
  EXPECT_EQ(handler->events.at(0), "action search {'q': 'x'} green");
  EXPECT_EQ(logged(logging::INFO), std::vector<std::string>{"Tool search responded: search result"});

  // The second turn replays the whole conversation, the step under its own id.
  const auto requests = fake->requests();
  // Stops the test here on a wrong count, because the checks below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  // The model's own id "model-id-1" is gone: the id is rebuilt from the tool name and the step's
  // index, giving "call_search_0". The call and its result must carry the same id, or the model
  // could not match them.
  const rt::Value expected = rt::parse_json(R"([
    {"role": "system", "content": "Be helpful."},
    {"role": "user", "content": "earlier question"},
    {"role": "assistant", "content": "earlier answer"},
    {"role": "user", "content": "What is it?"},
    {"role": "assistant", "content": null, "tool_calls": [{"id": "call_search_0", "type": "function",
                                                           "function": {"name": "search", "arguments": "{\"q\":\"x\"}"}}]},
    {"role": "tool", "tool_call_id": "call_search_0", "content": "search result"}])");
  EXPECT_EQ(requests[1].body.get("messages"), expected) << requests[1].raw_body;
  // The tool descriptions in the request come from the invoker's configuration, not from the
  // executor's tool list.
  EXPECT_EQ(requests[0].body.get("tools").as_list().at(0).at("function").at("name"), rt::Value("search"));
}

// Builds one executor with defaults and one with explicit values, then checks that the executor
// and its planning agent both received them. The defaults include a limit of 15 iterations and no
// time limit.
TEST_F(AgentExecutorTest, HandsTheConfigurationOn) {
  auto emitter = std::make_shared<ornil_core::EventEmitter>();
  auto a = tool("a");
  auto b = tool("b");
  AgentExecutor defaults(ExecutorConfig("I", invoker(), {a, b}));
  EXPECT_EQ(defaults.max_iterations(), 15);
  EXPECT_FALSE(defaults.max_execution_time());
  EXPECT_FALSE(defaults.verbose);
  EXPECT_TRUE(defaults.handle_parsing_errors());
  EXPECT_EQ(defaults.early_stopping_method(), "force");
  EXPECT_EQ(defaults.event_emitter(), nullptr);
  EXPECT_EQ(defaults.tools(), (std::vector<lc::ToolPtr>{a, b}));
  // The agent is held through a base type, so its own fields can be read only after this cast; a
  // null result means another kind of agent was built.
  auto agent = std::dynamic_pointer_cast<ORNILMultiActionAgent>(defaults.action_agent());
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->tools, (std::vector<lc::ToolPtr>{a, b}));
  EXPECT_EQ(agent->instruction, "I");
  EXPECT_FALSE(agent->prompt_memory);

  // An explicit nullopt for the iterations means no limit; it is not replaced by the default of
  // 15.
  AgentExecutor given(ExecutorConfig("I", invoker(), {a}, std::nullopt, 2.5, true, emitter, false));
  EXPECT_FALSE(given.max_iterations());
  EXPECT_EQ(given.max_execution_time(), 2.5);
  EXPECT_TRUE(given.verbose);
  EXPECT_FALSE(given.handle_parsing_errors());
  // The executor and its planning agent share the same emitter object, so events from both reach
  // the same handlers in one sequence.
  EXPECT_EQ(given.event_emitter(), emitter);
  EXPECT_EQ(std::dynamic_pointer_cast<ORNILMultiActionAgent>(given.action_agent())->event_emitter, emitter);

  // These settings are already filled from the configuration, so passing one again as an extra
  // argument is refused rather than overriding it. Extra arguments remain possible for other known
  // names, such as "callbacks" in the first test.
  for (const char* name :
       {"agent", "tools", "max_iterations", "max_execution_time", "verbose", "handle_parsing_errors"})
    EXPECT_EQ(error_of<rt::TypeError>([&] {
                AgentExecutor(ExecutorConfig("I", invoker(), {}), rt::Map{{name, 1}});
              }),
              std::string("AgentExecutor() got multiple values for keyword argument '") + name + "'");
  // An unknown name fails with a message of its own, different from that for a name given twice.
  EXPECT_EQ(error_of<rt::TypeError>([&] {
              AgentExecutor(ExecutorConfig("I", invoker(), {}), rt::Map{{"nope", 1}});
            }),
            "AgentExecutor got an unexpected keyword argument 'nope'");
}

// Writes down the order of its awaits, and changes what the tool gets and what the step records.
class HookedExecutor : public AgentExecutor {
 public:
  using AgentExecutor::AgentExecutor;
  std::vector<std::string> order;
  std::vector<std::string> runs;

  rt::Awaitable<rt::Value> preprocess_tool_input(rt::Value input) override {
    order.push_back("pre");
    // Changes the value visibly, so that "x" reaching the tool as "changed x" proves the hook's
    // result is what gets passed on.
    co_return rt::Map{{"q", "changed " + input.get("q").str()}};
  }
  rt::Awaitable<rt::Value> postprocess_tool_output(rt::Value output) override {
    order.push_back("post");
    // The brackets show in the step's observation and in the log line, which tells processed
    // output from the tool's raw result.
    co_return rt::Value("[" + output.str() + "]");
  }
  rt::Awaitable<rt::Value> run_tool(lc::ToolPtr tool, rt::Value input, lc::ToolRunOptions options) override {
    order.push_back("tool");
    // Written down before the arguments are moved into the base call below; afterwards they could
    // no longer be read. A missing colour shows as "-".
    runs.push_back(tool->name + " " + input.repr() + " verbose=" + (options.verbose ? "1" : "0") +
                   " color=" + options.color.value_or("-") + " extra=" + rt::Value(options.extra).repr() +
                   " callbacks=" + options.callbacks.type_name());
    co_return co_await AgentExecutor::run_tool(std::move(tool), std::move(input), std::move(options));
  }
};

// Appends to a vector it does not own, so callbacks and the executor's hooks share one sequence.
// The owner of that vector must outlive the handler.
class OrderHandler : public lc::CallbackHandler {
 public:
  explicit OrderHandler(std::vector<std::string>& order) : order_(order) {}
  void on_agent_action(const lc::AgentAction&, bool, const std::optional<std::string>&) override {
    order_.push_back("callback");
  }

 private:
  std::vector<std::string>& order_;
};

TEST_F(AgentExecutorTest, OneActionAwaitsCallbackHooksAndToolInOrder) {
  auto direct = tool("direct");
  direct->return_direct = true;
  HookedExecutor executor(ExecutorConfig("I", invoker(), {tool("plain"), direct}, 15, std::nullopt, true));
  // Declared after the executor because its handler refers to executor.order; locals are destroyed
  // in reverse order, so the reference stays valid.
  lc::AsyncCallbackManagerForChainRun manager({std::make_shared<OrderHandler>(executor.order)});
  const rt::Map tools = executor.name_to_tool_map();
  const rt::Map colors = executor.color_mapping();

  // Calls the single-action step directly, without a model turn, handing in the tool and colour
  // maps itself.
  lc::AgentStep step = rt::run(executor.aperform_agent_action(
      tools, colors, lc::AgentAction("plain", rt::Map{{"q", "x"}}, ""), &manager));
  EXPECT_EQ(executor.order, (std::vector<std::string>{"callback", "pre", "tool", "post"}));
  EXPECT_EQ(step.action.tool, "plain");
  EXPECT_EQ(step.observation, rt::Value("[plain result]"));
  // The log shows the output after postprocessing, brackets included, and so agrees with the
  // recorded observation.
  EXPECT_EQ(logged(logging::INFO).back(), "Tool plain responded: [plain result]");

  // Without a run manager: no report, no handlers for the tool; a tool that returns directly gets
  // an empty llm_prefix.
  executor.order.clear();
  rt::run(executor.aperform_agent_action(tools, colors, lc::AgentAction("direct", rt::Map{{"q", "y"}}, "")));
  EXPECT_EQ(executor.order, (std::vector<std::string>{"pre", "tool", "post"}));
  // Unlike order, runs was not cleared, so it holds both calls. The callbacks are a list with a
  // run manager and null without one.
  EXPECT_EQ(executor.runs, (std::vector<std::string>{
                               "plain {'q': 'changed x'} verbose=1 color=blue extra={} callbacks=list",
                               "direct {'q': 'changed y'} verbose=1 color=yellow extra={'llm_prefix': ''} "
                               "callbacks=NoneType",
                           }));
}

TEST_F(AgentExecutorTest, AnUnknownToolGivesTheInvalidToolObservation) {
  HookedExecutor executor(ExecutorConfig("I", invoker(), {tool("a"), tool("b")}));
  lc::AsyncCallbackManagerForChainRun manager;
  lc::AgentAction action("missing", rt::Map{{"q", 1}}, "log");
  lc::AgentStep step = rt::run(executor.aperform_agent_action(executor.name_to_tool_map(),
                                                              executor.color_mapping(), action, &manager));
  // The step keeps the action the model asked for, not the substitute that ran, so the next prompt
  // shows the model its own request.
  EXPECT_EQ(step.action, action);
  EXPECT_EQ(step.observation, rt::Value("Tool 'missing' does not exist. Available tools: a, b."));
  EXPECT_EQ(executor.order, std::vector<std::string>{"tool"});  // no hooks on this path
  EXPECT_EQ(executor.runs, std::vector<std::string>{"invalid_tool {'requested_tool_name': 'missing', "
                                                    "'available_tool_names': ['a', 'b']} verbose=0 color=- "
                                                    "extra={} callbacks=list"});
  EXPECT_EQ(logged(logging::WARNING),
            std::vector<std::string>{"Invalid tool requested: missing. Observation: Tool "
                                     "'missing' does not exist. Available tools: a, b."});
}

// A tool's exception leaves the action unchanged, with no step made and no "responded" line
// logged. The blocking variant refuses before it reaches the tool.
TEST_F(AgentExecutorTest, FailuresPassOnAndTheBlockingActionRefuses) {
  std::vector<std::string> calls;
  AgentExecutor executor(ExecutorConfig("I", invoker(), {tool("t", &calls)}));
  EXPECT_EQ(error_of<rt::RuntimeError>([&] {
              rt::run(executor.aperform_agent_action(executor.name_to_tool_map(), {},
                                                     lc::AgentAction("t", rt::Map{{"q", "fail"}}, "")));
            }),
            "tool broke");
  EXPECT_TRUE(logged(logging::INFO).empty());

  // The failing call above was recorded before it threw; without clearing, the later check that
  // nothing ran would fail.
  calls.clear();
  EXPECT_EQ(error_of<rt::NotImplementedError>([&] {
              executor.perform_agent_action(executor.name_to_tool_map(), {},
                                            lc::AgentAction("t", rt::Map{}, ""));
            }),
            "Synchronous agent action execution is not implemented. Please use the '_aperform_agent_action' "
            "method.");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(
      logged(logging::WARNING),
      std::vector<std::string>{"AgentExecutor synchronous '_perform_agent_action' was called but is not "
                               "implemented. Use '_aperform_agent_action' instead."});
  // So is the blocking run, through the planning agent's blocking plan.
  EXPECT_THROW(executor.invoke(rt::Map{{"input", "q"}}), rt::NotImplementedError);
}

// The prompt is the system text, the memory, the user input, then two messages for each earlier
// step: the call and its result. With two memory messages and three steps that makes 1 + 2 + 1 + 3
// * 2 = 10. Only the "input" key is used; "ignored" leaves no message.
TEST_F(MultiActionAgentTest, BuildsTheWholePromptEveryTurn) {
  ORNILMultiActionAgent agent("Sys", invoker(), {tool("search")}, nullptr,
                              std::vector<Message>{Message::user("m1"), Message::assistant("m2")});
  std::vector<lc::AgentStep> steps{
      lc::AgentStep(lc::AgentAction("search", rt::Map{{"q", "a"}}, ""), rt::Value("r0")),
      lc::AgentStep(lc::AgentAction("other", rt::Value("plain text"), ""), rt::Map{{"n", 1}}),
      lc::AgentStep(lc::AgentAction("search", rt::Map{}, ""), rt::Value::list({1})),
  };
  const auto prompt = agent.create_prompt(steps, rt::Map{{"input", rt::Map{{"k", "v"}}}, {"ignored", 1}});
  ASSERT_EQ(prompt.size(), 10u);
  EXPECT_EQ(prompt[0], Message::system("Sys"));
  EXPECT_EQ(prompt[1], Message::user("m1"));
  EXPECT_EQ(prompt[2], Message::assistant("m2"));
  EXPECT_EQ(prompt[3], Message::user(rt::Map{{"k", "v"}}));  // the input as it is, not its text
  EXPECT_EQ(prompt[4],
            Message::assistant(std::vector<ToolCall>{{"call_search_0", "search", rt::Map{{"q", "a"}}}}));
  EXPECT_EQ(prompt[5], Message::user(std::vector<ornil_inference::ToolResult>{{"call_search_0", "r0"}}));
  // A tool call needs a mapping for its arguments, so an input that is plain text is wrapped under
  // the key "query".
  EXPECT_EQ(
      prompt[6],
      Message::assistant(std::vector<ToolCall>{{"call_other_1", "other", rt::Map{{"query", "plain text"}}}}));
  EXPECT_EQ(prompt[7],
            Message::user(std::vector<ornil_inference::ToolResult>{{"call_other_1", rt::Map{{"n", 1}}}}));
  // The index is the step's place among all steps, not a count per tool: the second search is step
  // 2. This keeps repeated calls to one tool apart.
  EXPECT_EQ(prompt[8].tool_calls().at(0).id, "call_search_2");
  EXPECT_EQ(prompt[9].tool_results().at(0).output, rt::Value::list({1}));

  ORNILMultiActionAgent bare("Sys", invoker(), {}, nullptr, std::vector<Message>{});
  // With no memory, no steps and no "input" key, no empty user message is added; the system
  // message stands alone.
  EXPECT_EQ(bare.create_prompt({}, {}), std::vector<Message>{Message::system("Sys")});
}

TEST_F(MultiActionAgentTest, TurnsToolCallsIntoActionsInTheModelsOrder) {
  auto events = std::make_shared<RecordingEvents>();
  auto emitter = std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{events});
  for (bool with_emitter : {true, false}) {
    // Both rounds share the recorder, so events of the first would otherwise make the round
    // without an emitter fail.
    events->values.clear();
    ORNILMultiActionAgent agent("Sys", invoker(), {tool("a"), tool("b")}, with_emitter ? emitter : nullptr);
    // The tools are listed as a, b but called as b, a; the actions must follow the calls. The ids
    // "m1" and "m2" do not appear in the actions.
    std::vector<ToolCall> calls{{"m1", "b", rt::Map{{"q", "it's"}, {"n", true}}}, {"m2", "a", rt::Map{}}};
    auto actions = rt::run(agent.handle_tool_calls(calls));
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 2u);
    // The log text has a newline before it and two after it, while the emitted text has just one
    // after it. Arguments are shown in Python style: a string holding an apostrophe gets double
    // quotes, and true becomes True.
    EXPECT_EQ((*actions)[0], lc::AgentAction("b", rt::Map{{"q", "it's"}, {"n", true}},
                                             "\nInvoking: `b` with `{'q': \"it's\", 'n': True}`\n\n"));
    EXPECT_EQ((*actions)[1], lc::AgentAction("a", rt::Map{}, "\nInvoking: `a` with `{}`\n\n"));
    if (with_emitter) {
      EXPECT_EQ(events->values, (std::vector<rt::Value>{"Invoking: `b` with `{'q': \"it's\", 'n': True}`\n",
                                                        "Invoking: `a` with `{}`\n"}));
    } else {
      EXPECT_TRUE(events->values.empty());
    }
    // An empty list of calls gives no value rather than an empty list of actions, which separates
    // "nothing to run" from a set of actions.
    EXPECT_FALSE(rt::run(agent.handle_tool_calls({})));
  }

  // Without tool calls the model's text is the answer; a planning turn goes through the model.
  ORNILMultiActionAgent agent("Sys", invoker(), {tool("a")});
  ornil_inference::LMOutput text;
  text.response = "plain answer";
  // std::get throws if the result holds actions instead of a finish, so a wrong kind of outcome
  // fails the test here.
  EXPECT_EQ(std::get<lc::AgentFinish>(rt::run(agent.parse_response(text))),
            lc::AgentFinish(rt::Map{{"output", "plain answer"}}, "plain answer"));
  fake->push(ScriptedReply::text("from the model"));
  // Drops messages captured so far, so that index 0 below is the prompt logged by aplan.
  capture.handler().clear();
  EXPECT_EQ(std::get<lc::AgentFinish>(rt::run(agent.aplan({}, {}, rt::Map{{"input", "q"}})))
                .return_values.at("output"),
            rt::Value("from the model"));
  EXPECT_EQ(logged(logging::DEBUG).at(0),
            "Prompt messages for ORNILMultiActionAgent aplan: [(system, ['Sys']), (user, ['q'])]");
}

// The allowed tools keep the order in which they were given. Of the two stopping methods tried,
// "force" gives a fixed answer without a model call and "generate" is refused with its name in the
// message.
TEST_F(MultiActionAgentTest, RefusalsAndFixedAnswers) {
  ORNILMultiActionAgent agent("Sys", invoker(), {tool("a"), tool("b")});
  EXPECT_EQ(agent.input_keys(), std::vector<std::string>{"input"});
  EXPECT_EQ(agent.return_values(), std::vector<std::string>{"output"});
  EXPECT_EQ(agent.get_allowed_tools(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(agent.tool_run_logging_kwargs().empty());

  const lc::AgentFinish stopped = agent.return_stopped_response("force", {}, {});
  EXPECT_EQ(stopped.return_values.at("output"),
            rt::Value("Agent stopped due to iteration limit or time limit."));
  EXPECT_EQ(stopped.log, "Agent stopped due to iteration limit or time limit.\n");
  EXPECT_EQ(error_of<rt::ValueError>([&] { agent.return_stopped_response("generate", {}, {}); }),
            "Got unsupported early_stopping_method `generate`");

  EXPECT_EQ(error_of<rt::NotImplementedError>([&] { agent.plan({}, {}, {}); }),
            "Synchronous planning is not implemented. Please use the 'aplan' method.");
  EXPECT_EQ(logged(logging::WARNING),
            std::vector<std::string>{"ORNILMultiActionAgent synchronous 'plan' method was "
                                     "called but is not implemented. Use 'aplan' instead."});
  // A missing invoker is refused on construction, not at the first planning turn.
  EXPECT_THROW(ORNILMultiActionAgent("Sys", nullptr, {}), rt::ValueError);
}

// A run that reaches its limit ends with the planning agent's stopped response.
TEST_F(AgentExecutorTest, StopsAtItsIterationLimit) {
  // One reply is enough: with a limit of 1 the executor runs the tool once and stops before asking
  // the model again, which the single request confirms.
  fake->push(ScriptedReply::tool_call("m1", "a", R"({"q": 1})"));
  AgentExecutor executor(ExecutorConfig("I", invoker(), {tool("a")}, 1));
  EXPECT_EQ(rt::run(executor.ainvoke(rt::Map{{"input", "q"}})).at("output"),
            rt::Value("Agent stopped due to iteration limit or time limit."));
  EXPECT_EQ(fake->requests().size(), 1u);
}

// Overrides just one of the two operations and so stays abstract, which the second static_assert
// below relies on.
class OnlyInvoke : public BaseExecutor {
 public:
  rt::Map invoke(const rt::Map&, const rt::Map&) override { return {}; }
};
// Completes the class by sending ainvoke to the base body, so that body can be run through a real
// object.
class DefersToTheBase : public OnlyInvoke {
 public:
  rt::Awaitable<rt::Map> ainvoke(rt::Map inputs, rt::Map kwargs) override {
    return BaseExecutor::ainvoke(std::move(inputs), std::move(kwargs));
  }
  // The qualified call skips the override in OnlyInvoke, which would return an empty map, and
  // reaches the base body.
  rt::Map invoke_base() { return BaseExecutor::invoke({}, {}); }
};

// The static_asserts are checked at compile time: a base that stopped being abstract would break
// the build instead of failing a test.
TEST(BaseExecutor, BothOperationsAreAbstractWithBodiesThatRefuse) {
  static_assert(std::is_abstract_v<BaseExecutor>);
  static_assert(std::is_abstract_v<OnlyInvoke>);
  DefersToTheBase executor;
  // The refusal is not thrown by the call itself but when the awaitable is run, so a caller that
  // never awaits it sees no error.
  auto operation = executor.ainvoke({}, {});  // starting it succeeds
  EXPECT_EQ(error_of<rt::NotImplementedError>([&] { rt::run(std::move(operation)); }),
            "Subclasses must implement ainvoke()");
  EXPECT_EQ(error_of<rt::NotImplementedError>([&] { executor.invoke_base(); }),
            "Subclasses must implement invoke()");
}

}  // namespace
}  // namespace ornil_agents::executor
