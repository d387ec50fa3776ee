/*
 * Runs the plan-and-act loop of an agent executor, once as a coroutine and once blocking. Both
 * loops keep their state in a Run: the agent plans from the steps so far, the actions run one
 * after another, and their observations become the steps of the next plan. Run also decides when a
 * limit is reached and how a finish, a direct tool result or a stopped run is laid over the
 * inputs. Actions go through the virtual aperform_agent_action or perform_agent_action, so a
 * subclass can change how they are carried out.
 */
#include "platform/chat/agent_executor.hpp"

#include <array>
#include <chrono>

#include "platform/chat/invalid_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

// Green marks the agent's own actions and red failures, so tools take the others in turn.
constexpr std::array<const char*, 5> kToolColors = {"blue", "yellow", "pink", "cyan", "magenta"};

// Gives no colour when the map lacks the tool or holds something other than text, which leaves the
// run with the default display.
std::optional<std::string> color_of(const rt::Map& color_mapping, const std::string& tool) {
  const rt::Value* color = color_mapping.find(tool);
  if (!color || !color->is_text()) return std::nullopt;
  return color->as_text();
}

}  // namespace

std::vector<std::string> BaseMultiActionAgent::return_values() const { return {"output"}; }

AgentFinish BaseMultiActionAgent::return_stopped_response(const std::string& early_stopping_method,
                                                          const std::vector<AgentStep>&,
                                                          const rt::Map&) const {
  if (early_stopping_method != "force")
    throw rt::ValueError("Got unsupported early_stopping_method `" + early_stopping_method + "`");
  return AgentFinish(rt::Map{{"output", "Agent stopped due to iteration limit or time limit."}}, "");
}

// Moves the typed settings into members, then reads the named extras. An unknown name or a wrong
// type throws, so no executor is built from settings that were understood only in part.
AgentExecutor::AgentExecutor(AgentExecutorSettings settings, const rt::Map& extra)
    : verbose(settings.verbose),
      agent_(std::move(settings.agent)),
      tools_(std::move(settings.tools)),
      max_iterations_(settings.max_iterations),
      max_execution_time_(settings.max_execution_time),
      handle_parsing_errors_(settings.handle_parsing_errors) {
  if (!agent_) throw rt::ValueError("an agent executor needs an agent");
  for (const auto& [name, value] : extra) {
    if (name == "early_stopping_method") {
      if (!value.is_text())
        throw rt::TypeError("early_stopping_method must be a text, got " + value.type_name());
      early_stopping_method_ = value.as_text();
    } else if (name == "callbacks") {
      if (!value.is_list())
        throw rt::TypeError("callbacks must be a list of handlers, got " + value.type_name());
      for (const rt::Value& item : value.as_list()) {
        // The cast gives null for a value that is not a handler, and the check keeps such an entry
        // out of the list.
        auto handler = item.object_as<CallbackHandler>();
        if (!handler) throw rt::TypeError("callbacks must be a list of handlers, got a " + item.type_name());
        callbacks_.push_back(std::move(handler));
      }
    } else {
      throw rt::TypeError("AgentExecutor got an unexpected keyword argument '" + name + "'");
    }
  }
}

rt::Map AgentExecutor::name_to_tool_map() const {
  rt::Map map;
  for (const auto& tool : tools_) map.set(tool->name, rt::Value(tool));
  return map;
}

rt::Map AgentExecutor::color_mapping() const {
  rt::Map map;
  // The colour follows from the number of names already mapped, so the first tool gets "blue" (0 %
  // 5) and a sixth distinct name starts over with "blue" (5 % 5).
  for (const auto& tool : tools_) map.set(tool->name, kToolColors[map.size() % kToolColors.size()]);
  return map;
}

// What the asynchronous and the blocking loop share: the maps, the steps and the limits.
struct AgentExecutor::Run {
  // Holds the executor by reference, so the executor has to outlive the run, including an ainvoke
  // that is still suspended.
  explicit Run(const AgentExecutor& executor)
      : executor(executor), tools(executor.name_to_tool_map()), colors(executor.color_mapping()) {}

  // Read only between turns, so a slow plan or tool is not cut short by the time limit. With
  // max_iterations 2, turns start at counts 0 and 1 and the run stops at 2; with 0 the agent is
  // never asked for a plan.
  bool should_continue() const {
    if (executor.max_iterations_ && iterations >= *executor.max_iterations_) return false;
    if (executor.max_execution_time_) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed.count() >= *executor.max_execution_time_) return false;
    }
    return true;
  }

  // After a turn of one action whose tool returns directly: the tool's result as the answer.
  std::optional<AgentFinish> direct_return(std::size_t actions_in_turn) const {
    // This test also guards steps.back(): a first plan with no actions leaves the list empty.
    if (actions_in_turn != 1) return std::nullopt;
    const AgentStep& step = steps.back();
    const rt::Value* tool = tools.find(step.action.tool);
    // A name the map lacks gives no direct return, so the observation from InvalidTool goes back
    // to the agent as an ordinary step.
    if (!tool || !tool->object_as<BaseTool>()->return_direct) return std::nullopt;
    // The observation is filed under the first of the agent's output names; at() throws if the
    // agent names none.
    return AgentFinish(rt::Map{{executor.agent_->return_values().at(0), step.observation}}, "");
  }

  // On a shared name the finish replaces the input: inputs {"output": "a"} with a finish
  // {"output": "b"} give "b".
  rt::Map result(rt::Map inputs, const AgentFinish& finish) const {
    inputs.update(finish.return_values);
    return inputs;
  }

  AgentFinish stopped(const rt::Map& inputs) const {
    return executor.agent_->return_stopped_response(executor.early_stopping_method_, steps, inputs);
  }

  const AgentExecutor& executor;
  rt::Map tools;
  rt::Map colors;
  std::vector<AgentStep> steps;
  std::int64_t iterations = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

rt::Awaitable<rt::Map> AgentExecutor::ainvoke(rt::Map inputs) {
  Run run(*this);
  AsyncCallbackManagerForChainRun manager(callbacks_);
  while (run.should_continue()) {
    Callbacks child = manager.get_child();
    AgentPlan plan = co_await agent_->aplan(run.steps, child, inputs);
    if (const auto* finish = std::get_if<AgentFinish>(&plan))
      co_return run.result(std::move(inputs), *finish);
    // A reference into `plan`, which stays in the coroutine's frame while the actions are awaited.
    const auto& actions = std::get<std::vector<AgentAction>>(plan);
    for (const AgentAction& action : actions) {
      AgentStep step = co_await aperform_agent_action(run.tools, run.colors, action, &manager);
      run.steps.push_back(std::move(step));
    }
    if (auto finish = run.direct_return(actions.size())) co_return run.result(std::move(inputs), *finish);
    // A plan with no actions counts as a turn too, so an agent that keeps returning empty plans
    // still reaches max_iterations.
    ++run.iterations;
  }
  // The inputs are copied here, not moved, because stopped() reads them in the same expression and
  // the order of argument evaluation is not fixed.
  co_return run.result(inputs, run.stopped(inputs));
}

// Mirrors ainvoke step by step, so a change to the order of planning, acting or finishing belongs
// in both. The manager serves here only for its handlers and the child callbacks; nothing is
// awaited on it.
rt::Map AgentExecutor::invoke(rt::Map inputs) {
  Run run(*this);
  AsyncCallbackManagerForChainRun manager(callbacks_);
  while (run.should_continue()) {
    AgentPlan plan = agent_->plan(run.steps, manager.get_child(), inputs);
    if (const auto* finish = std::get_if<AgentFinish>(&plan)) return run.result(std::move(inputs), *finish);
    const auto& actions = std::get<std::vector<AgentAction>>(plan);
    for (const AgentAction& action : actions)
      run.steps.push_back(perform_agent_action(run.tools, run.colors, action, &manager));
    if (auto finish = run.direct_return(actions.size())) return run.result(std::move(inputs), *finish);
    ++run.iterations;
  }
  return run.result(inputs, run.stopped(inputs));
}

// The action is taken by value and lives in the coroutine's frame, but both maps are references
// the caller must keep alive until the step is done; ainvoke keeps them in its Run.
rt::Awaitable<AgentStep> AgentExecutor::aperform_agent_action(const rt::Map& name_to_tool_map,
                                                              const rt::Map& color_mapping,
                                                              AgentAction agent_action,
                                                              AsyncCallbackManagerForChainRun* run_manager) {
  // Handlers hear of the action before its tool is looked up, so a call of an unknown tool is
  // reported as well.
  if (run_manager) co_await run_manager->on_agent_action(agent_action, verbose, "green");
  ToolRunOptions options{verbose, std::nullopt, run_manager ? run_manager->get_child() : Callbacks(),
                         agent_->tool_run_logging_kwargs()};
  rt::Value observation;
  if (const rt::Value* found = name_to_tool_map.find(agent_action.tool)) {
    ToolPtr tool = found->object_as<BaseTool>();
    options.color = color_of(color_mapping, agent_action.tool);
    // Set after the agent's own logging keywords were copied in, so for a tool that returns
    // directly this empty prefix is the one that counts.
    if (tool->return_direct) options.extra.set("llm_prefix", "");
    observation = co_await run_tool(tool, agent_action.tool_input, options);
  } else {
    // An unknown name does not throw: InvalidTool gets the requested name and the available ones,
    // and its result becomes the observation the agent sees on its next turn.
    rt::Value input = invalid_tool_input(name_to_tool_map, agent_action.tool);
    observation = co_await run_tool(std::make_shared<InvalidTool>(), input, options);
  }
  co_return AgentStep(std::move(agent_action), std::move(observation));
}

// Calls the tool's invoke directly and not run_tool, so an override of run_tool does not take part
// in blocking runs. The colour map is not used here.
AgentStep AgentExecutor::perform_agent_action(const rt::Map& name_to_tool_map, const rt::Map&,
                                              const AgentAction& agent_action,
                                              AsyncCallbackManagerForChainRun* run_manager) {
  RunnableConfig config = rt::make_map();
  if (run_manager) {
    // Handlers are called one by one because the manager's own on_agent_action has to be awaited.
    for (const auto& handler : run_manager->handlers())
      handler->on_agent_action(agent_action, verbose, "green");
    config.as_map().set(CONFIG_CALLBACKS, run_manager->get_child());
  }
  if (const rt::Value* found = name_to_tool_map.find(agent_action.tool))
    return AgentStep(agent_action, found->object_as<BaseTool>()->invoke(agent_action.tool_input, config));
  return AgentStep(agent_action,
                   InvalidTool().invoke(invalid_tool_input(name_to_tool_map, agent_action.tool), config));
}

// Only the callbacks reach the tool, through its configuration, and null callbacks leave that key
// out. The verbose flag, colour and extra keywords are there for an override to use.
rt::Awaitable<rt::Value> AgentExecutor::run_tool(ToolPtr tool, rt::Value tool_input, ToolRunOptions options) {
  RunnableConfig config = rt::make_map();
  if (!options.callbacks.is_null()) config.as_map().set(CONFIG_CALLBACKS, options.callbacks);
  co_return co_await tool->ainvoke(std::move(tool_input), config);
}

}  // namespace ornil::lc
