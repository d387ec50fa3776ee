// The agent-executor loop with a scripted planning agent and real tools.
#include "platform/chat/agent_executor.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "platform/chat/invalid_tool.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_chat/recording_handler.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using chat_test::RecordingHandler;

// Plans from a script, and writes down the steps each turn was given.
class ScriptedAgent : public lc::BaseMultiActionAgent {
 public:
  // One plan is taken from the front at each planning turn. Once it is empty the agent finishes
  // with 'done', so a script of n tool turns gives n + 1 planning turns unless something ends the
  // run earlier.
  std::deque<lc::AgentPlan> script;
  // One entry per planning turn, each a copy of the steps handed in, so its size counts the turns
  // and the entry for the first turn of a fresh run is empty.
  std::vector<std::vector<lc::AgentStep>> seen;
  std::vector<std::string> stopped_with;

  std::vector<std::string> input_keys() const override { return {"input"}; }
  lc::AgentPlan plan(const std::vector<lc::AgentStep>& steps, lc::Callbacks, const rt::Map&) override {
    // Written before the script is looked at, so the finishing turn is counted too.
    seen.push_back(steps);
    if (script.empty()) return lc::AgentFinish(rt::Map{{"output", "done"}}, "");
    lc::AgentPlan next = script.front();
    script.pop_front();
    return next;
  }
  // Takes the steps and inputs by value, so the coroutine owns them for as long as it lives. It
  // goes through plan(), which keeps one script and one record for both the awaited and the
  // blocking run.
  rt::Awaitable<lc::AgentPlan> aplan(std::vector<lc::AgentStep> steps, lc::Callbacks callbacks,
                                     rt::Map inputs) override {
    co_return plan(steps, callbacks, inputs);
  }
  lc::AgentFinish return_stopped_response(const std::string& method, const std::vector<lc::AgentStep>& steps,
                                          const rt::Map& kwargs) const override {
    // The overridden method is const, so the record is written through a cast. That is valid only
    // because the agents are created as non-const objects; do not make one const.
    const_cast<ScriptedAgent*>(this)->stopped_with.push_back(method);
    // The base class still chooses the answer or throws. The method name is recorded first, so a
    // refused method leaves its entry as well.
    return BaseMultiActionAgent::return_stopped_response(method, steps, kwargs);
  }
};

lc::AgentAction call(std::string tool, rt::Value input) {
  return lc::AgentAction(std::move(tool), input, "");
}
lc::AgentPlan actions(std::vector<lc::AgentAction> list) { return list; }

// The answer joins the tool's name and its argument, so an observation shows which tool ran and
// with what: echo_tool("a") given q = "1" answers "a:1". The lambda holds its own copy of the name
// because it outlives this call.
lc::ToolPtr echo_tool(const std::string& name) {
  return lc::StructuredTool::from_function(
      name, "Echoes", lc::ToolSchema::Builder("E").field("q", lc::arg_string(), true).build(),
      [name](const rt::Map& args) { return rt::Value(name + ":" + args.at("q").as_text()); });
}

// Records what each tool run got through the executor's one seam.
class RecordingExecutor : public lc::AgentExecutor {
 public:
  using lc::AgentExecutor::AgentExecutor;
  std::vector<std::string> runs;

  rt::Awaitable<rt::Value> run_tool(lc::ToolPtr tool, rt::Value input, lc::ToolRunOptions options) override {
    // The line is put together before the moves below, after which tool, input and options may no
    // longer be read. A missing color is written as "-".
    runs.push_back(tool->name + " " + input.repr() + " color=" + options.color.value_or("-") + " extra=" +
                   rt::Value(options.extra).repr() + " callbacks=" + options.callbacks.type_name());
    co_return co_await lc::AgentExecutor::run_tool(std::move(tool), std::move(input), std::move(options));
  }
};

TEST(AgentExecutorLoop, RunsEachActionInTurnAndFeedsTheStepsBack) {
  auto agent = std::make_shared<ScriptedAgent>();
  // Two tool turns, the first with two actions and the second naming a tool the executor does not
  // have. The emptied script then finishes the run at the third turn.
  agent->script = {actions({call("a", rt::Map{{"q", "1"}}), call("b", rt::Map{{"q", "2"}})}),
                   actions({call("nope", rt::Map{})})};
  auto handler = std::make_shared<RecordingHandler>();
  RecordingExecutor executor({.agent = agent, .tools = {echo_tool("a"), echo_tool("b")}},
                             rt::Map{{"callbacks", rt::Value::list({rt::Value(handler)})}});
  rt::Map result = rt::run(executor.ainvoke(rt::Map{{"input", "go"}}));
  EXPECT_EQ(rt::Value(result).repr(), "{'input': 'go', 'output': 'done'}");

  ASSERT_EQ(agent->seen.size(), 3u);
  EXPECT_TRUE(agent->seen[0].empty());
  // Steps pile up over the whole run: two from the first turn and one from the second. The unknown
  // tool does not end the run; its message becomes an ordinary observation the agent can plan
  // from.
  ASSERT_EQ(agent->seen[2].size(), 3u);
  EXPECT_EQ(agent->seen[2][0].observation, rt::Value("a:1"));
  EXPECT_EQ(agent->seen[2][1].observation, rt::Value("b:2"));
  EXPECT_EQ(agent->seen[2][2].observation,
            rt::Value("Tool 'nope' does not exist. Available tools: a, b."));  // the names in tool order
  // The unknown name is run as invalid_tool, with a map of the requested and available names in
  // place of the action's own empty input, and without a color.
  EXPECT_EQ(executor.runs,
            (std::vector<std::string>{
                "a {'q': '1'} color=blue extra={} callbacks=list",
                "b {'q': '2'} color=yellow extra={} callbacks=list",
                "invalid_tool {'requested_tool_name': 'nope', 'available_tool_names': ['a', 'b']} "
                "color=- extra={} callbacks=list",
            }));
  // The run's handlers hear each action and, as the tools' handlers, each tool run.
  EXPECT_EQ(handler->events, (std::vector<std::string>{
                                 "action a {'q': '1'} green",
                                 "start a {'q': '1'}",
                                 "end a 'a:1'",
                                 "action b {'q': '2'} green",
                                 "start b {'q': '2'}",
                                 "end b 'b:2'",
                                 "action nope {} green",
                                 "start invalid_tool {'requested_tool_name': 'nope', 'available_tool_names': "
                                 "['a', 'b']}",
                                 "end invalid_tool \"Tool 'nope' does not exist. Available tools: a, b.\"",
                             }));
}

TEST(AgentExecutorLoop, LimitsEndTheRunWithTheStoppedResponse) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> max_iterations;
    std::optional<double> max_execution_time;
    // Expected planning turns, counted through the agent's record.
    std::size_t turns;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"two turns allowed", 2, std::nullopt, 2, true},
      {"no time at all", std::nullopt, 0.0, 0, true},
      {"no limits", std::nullopt, std::nullopt, 6, false},  // until the script runs out
  };
  for (const auto& c : cases) {
    auto agent = std::make_shared<ScriptedAgent>();
    // Five tool turns for every case. Without limits the agent plans six times, five from the
    // script and one to finish; with two iterations allowed it stops after two plans and three are
    // left over.
    for (int i = 0; i < 5; ++i) agent->script.push_back(actions({call("a", rt::Map{{"q", "x"}})}));
    lc::AgentExecutor executor({.agent = agent,
                                .tools = {echo_tool("a")},
                                .max_iterations = c.max_iterations,
                                .max_execution_time = c.max_execution_time});
    rt::Map result = rt::run(executor.ainvoke(rt::Map{{"input", "go"}}));
    EXPECT_EQ(agent->seen.size(), c.turns) << c.name;
    EXPECT_EQ(result.at("output"),
              rt::Value(c.stopped ? "Agent stopped due to iteration limit or time limit." : "done"))
        << c.name;
    // The stopped response is asked for once, with "force" as the method when no setting names
    // another, and not at all when the agent finishes by itself.
    EXPECT_EQ(agent->stopped_with, c.stopped ? std::vector<std::string>{"force"} : std::vector<std::string>{})
        << c.name;
  }
  // Another early-stopping method is the agent's to refuse.
  auto agent = std::make_shared<ScriptedAgent>();
  // The script is empty, so a single planning turn would finish with 'done' and raise nothing. The
  // error therefore also shows that a limit of zero is met before the first plan.
  lc::AgentExecutor executor({.agent = agent, .max_iterations = 0},
                             rt::Map{{"early_stopping_method", "generate"}});
  try {
    rt::run(executor.ainvoke(rt::Map{{"input", "go"}}));
    ADD_FAILURE() << "no error";
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(e.what(), "Got unsupported early_stopping_method `generate`");
  }
}

TEST(AgentExecutorLoop, AToolThatReturnsDirectlyGivesTheAnswer) {
  auto agent = std::make_shared<ScriptedAgent>();
  // The second turn is there to be left unused: if the direct answer did not end the run, the
  // agent would plan again and the count of turns below would be 2.
  agent->script = {actions({call("direct", rt::Map{{"q", "x"}})}), actions({call("a", rt::Map{{"q", "y"}})})};
  auto direct = echo_tool("direct");
  direct->return_direct = true;
  RecordingExecutor executor({.agent = agent, .tools = {echo_tool("a"), direct}});
  EXPECT_EQ(rt::run(executor.ainvoke(rt::Map{{"input", "go"}})).at("output"), rt::Value("direct:x"));
  EXPECT_EQ(agent->seen.size(), 1u);
  // The color follows the tool's place in the list, not the order of use: "direct" is second, so
  // it is yellow although it is the first to run. Only a tool that returns directly gets the
  // llm_prefix entry, as the empty extras of the first test show.
  EXPECT_EQ(executor.runs, std::vector<std::string>{"direct {'q': 'x'} color=yellow extra={'llm_prefix': ''} "
                                                    "callbacks=list"});
}

TEST(AgentExecutorLoop, TheBlockingRunPlansAndActsBlocking) {
  auto agent = std::make_shared<ScriptedAgent>();
  agent->script = {actions({call("a", rt::Map{{"q", "1"}})})};
  lc::AgentExecutor executor({.agent = agent, .tools = {echo_tool("a")}});
  EXPECT_EQ(executor.invoke(rt::Map{{"input", "go"}}).at("output"), rt::Value("done"));
  // One scripted tool turn and one finishing turn. The second must already hold the observation of
  // the first.
  ASSERT_EQ(agent->seen.size(), 2u);
  EXPECT_EQ(agent->seen[1].at(0).observation, rt::Value("a:1"));
}

TEST(AgentExecutorLoop, RefusesSettingsItDoesNotHave) {
  auto agent = std::make_shared<ScriptedAgent>();
  struct Case {
    rt::Map extra;
    std::string message;
  };
  const std::vector<Case> cases = {
      {rt::Map{{"memory", 1}}, "AgentExecutor got an unexpected keyword argument 'memory'"},
      {rt::Map{{"early_stopping_method", 3}}, "early_stopping_method must be a text, got int"},
      {rt::Map{{"callbacks", rt::Value::list({1})}}, "callbacks must be a list of handlers, got a int"},
  };
  for (const auto& c : cases) {
    try {
      // The settings are checked in the constructor, so the error comes before anything is run.
      lc::AgentExecutor executor({.agent = agent}, c.extra);
      ADD_FAILURE() << c.message;
    } catch (const rt::TypeError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Without an agent the constructor throws a ValueError, not the TypeError of a bad setting.
  EXPECT_THROW(lc::AgentExecutor({}), rt::ValueError);
}

}  // namespace
