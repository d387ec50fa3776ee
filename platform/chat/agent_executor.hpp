// The agent-executor loop: a planning agent decides the next tool calls, the executor runs them and
// hands the observations back, until the agent answers or a limit ends the run.
//
//   AgentExecutor executor({.agent = planner, .tools = tools, .max_iterations = 5});
//   rt::Map input{{"input", "What is 2 + 3?"}};
//   rt::Map result = co_await executor.ainvoke(input);   // "input", "output"
//
// One run: the tools are mapped by name (and given display colours) in tool order; each turn asks
// the agent for its plan with the steps taken so far; a finish ends the run with its return values
// laid over the inputs; otherwise each action runs in turn (aperform_agent_action) and becomes a
// step. When a turn held one action and its tool returns directly (BaseTool::return_direct), the
// tool's result is the answer. Before each turn the limits are checked: max_iterations turns,
// max_execution_time seconds on a monotonic clock (absent: no limit); a run that reaches one ends
// with the agent's return_stopped_response for the early-stopping method ("force" unless set).
// Failures of the agent or of a tool end the run with that error. invoke() runs the same loop
// blocking, through plan() and perform_agent_action().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat/agent_action.hpp"
#include "platform/chat/base_tool.hpp"
#include "platform/chat/callback_manager.hpp"
#include "platform/chat/callbacks.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

// The planning side of an agent executor: given the run's inputs and the steps so far, either the
// next actions or the answer.
class BaseMultiActionAgent {
 public:
  virtual ~BaseMultiActionAgent() = default;

  // The names a run takes its inputs under, and gives its outputs under (default: "output").
  virtual std::vector<std::string> input_keys() const = 0;
  virtual std::vector<std::string> return_values() const;

  // One planning turn. `callbacks` are the run's handlers for what the turn does; `inputs` the run's
  // named inputs.
  virtual AgentPlan plan(const std::vector<AgentStep>& intermediate_steps, Callbacks callbacks,
                         const rt::Map& inputs) = 0;
  virtual rt::Awaitable<AgentPlan> aplan(std::vector<AgentStep> intermediate_steps, Callbacks callbacks,
                                         rt::Map inputs) = 0;

  // The tools the agent may call, when it restricts them (default: none said).
  virtual std::optional<std::vector<std::string>> get_allowed_tools() const { return std::nullopt; }

  // The answer of a run that a limit ended. "force": {"output": "Agent stopped due to iteration limit
  // or time limit."} with an empty log; any other method: ValueError "Got unsupported
  // early_stopping_method `<method>`".
  virtual AgentFinish return_stopped_response(const std::string& early_stopping_method,
                                              const std::vector<AgentStep>& intermediate_steps,
                                              const rt::Map& kwargs) const;

  // Further keywords for each tool run, for the tools' own display of the run (default: none).
  virtual rt::Map tool_run_logging_kwargs() const { return {}; }
};

using MultiActionAgentPtr = std::shared_ptr<BaseMultiActionAgent>;

// The executor's own settings.
struct AgentExecutorSettings {
  MultiActionAgentPtr agent = nullptr;
  std::vector<ToolPtr> tools = {};
  std::optional<std::int64_t> max_iterations = 15;
  std::optional<double> max_execution_time = std::nullopt;  // seconds
  bool verbose = false;
  // Accepted for the planning agents that report unreadable model output as a parse error; the
  // agents here raise none, so it changes nothing.
  bool handle_parsing_errors = false;
};

// What one tool run is given besides its input.
struct ToolRunOptions {
  bool verbose = false;
  std::optional<std::string> color = std::nullopt;  // how to show the run; none: the default
  Callbacks callbacks = {};                         // the handlers the run reports to; null: none
  rt::Map extra = {};  // further keywords for the tool's display ("llm_prefix", ...)
};

class AgentExecutor {
 public:
  // `extra` holds further settings by name: "early_stopping_method" (text, default "force") and
  // "callbacks" (a list of handlers the runs report to). Any other name, or a value of the wrong
  // type, is a TypeError. ValueError without an agent.
  explicit AgentExecutor(AgentExecutorSettings settings, const rt::Map& extra = {});
  virtual ~AgentExecutor() = default;
  AgentExecutor(const AgentExecutor&) = delete;
  AgentExecutor& operator=(const AgentExecutor&) = delete;

  // A run: the inputs (under the agent's input keys) with the agent's return values laid over them.
  rt::Awaitable<rt::Map> ainvoke(rt::Map inputs);
  // The blocking run; RuntimeError inside a running loop.
  rt::Map invoke(rt::Map inputs);

  // One action: reports it to the run's handlers (when there is a run manager), runs the tool its
  // name maps to through run_tool, or, for a name the map lacks, InvalidTool with
  // {"requested_tool_name", "available_tool_names"}; gives the step.
  virtual rt::Awaitable<AgentStep> aperform_agent_action(
      const rt::Map& name_to_tool_map, const rt::Map& color_mapping, AgentAction agent_action,
      AsyncCallbackManagerForChainRun* run_manager = nullptr);
  // The same, blocking (tools through their blocking twin).
  virtual AgentStep perform_agent_action(const rt::Map& name_to_tool_map, const rt::Map& color_mapping,
                                         const AgentAction& agent_action,
                                         AsyncCallbackManagerForChainRun* run_manager = nullptr);
  // Runs one tool of an action, known or InvalidTool: the one place every tool run of this executor
  // goes through. By default tool->ainvoke(input) with the callbacks as its configuration's handlers.
  virtual rt::Awaitable<rt::Value> run_tool(ToolPtr tool, rt::Value tool_input, ToolRunOptions options);

  bool verbose = false;

  const MultiActionAgentPtr& action_agent() const noexcept { return agent_; }
  const std::vector<ToolPtr>& tools() const noexcept { return tools_; }
  const std::optional<std::int64_t>& max_iterations() const noexcept { return max_iterations_; }
  const std::optional<double>& max_execution_time() const noexcept { return max_execution_time_; }
  bool handle_parsing_errors() const noexcept { return handle_parsing_errors_; }
  const std::string& early_stopping_method() const noexcept { return early_stopping_method_; }
  const std::vector<CallbackHandlerPtr>& callbacks() const noexcept { return callbacks_; }

  // Tool name -> tool, and tool name -> display colour, in tool order.
  rt::Map name_to_tool_map() const;
  rt::Map color_mapping() const;

 private:
  struct Run;

  MultiActionAgentPtr agent_;
  std::vector<ToolPtr> tools_;
  std::optional<std::int64_t> max_iterations_;
  std::optional<double> max_execution_time_;
  bool handle_parsing_errors_;
  std::string early_stopping_method_ = "force";
  std::vector<CallbackHandlerPtr> callbacks_;
};

}  // namespace ornil::lc
