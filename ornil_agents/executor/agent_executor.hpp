// The library's agent executor: a planning agent asks a model invoker for the next tool calls, and
// the executor runs them until the model answers without tool calls or a limit is reached.
//
//   AgentExecutor executor(ExecutorConfig("You are helpful.", invoker, {search, calculator}));
//   rt::Map input{{"input", "What is 2 + 3?"}};
//   rt::Map result = co_await executor.ainvoke(input);
//   result.at("output")                              // the model's answer
//
// Only the asynchronous run works: the blocking planning (ORNILMultiActionAgent::plan) and the
// blocking action (AgentExecutor::perform_agent_action) log a warning and raise
// NotImplementedError. Every planning turn sends the whole conversation again: the instruction,
// the prompt memory, the input and every step so far. The executor and the planning agent log to
// the core library's logger "ornil_agents.executor.agent_executor"; the planning agent writes each
// prompt and model answer whole at debug level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat/agent_executor.hpp"
#include "platform/core/event.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/lm_output.hpp"
#include "platform/inference/message.hpp"

namespace ornil_agents::executor {

// Everything an executor is built from; the first three are required.
struct ExecutorConfig {
  ExecutorConfig(std::string instruction, ornil_inference::LMInvokerPtr invoker,
                 std::vector<ornil::lc::ToolPtr> tools, std::optional<std::int64_t> max_iterations = 15,
                 std::optional<double> max_execution_time = std::nullopt, bool verbose = false,
                 ornil_core::EventEmitterPtr event_emitter = nullptr, bool handle_parsing_errors = true,
                 std::optional<std::vector<ornil_inference::Message>> prompt_memory = std::nullopt)
      : instruction(std::move(instruction)),
        invoker(std::move(invoker)),
        tools(std::move(tools)),
        max_iterations(max_iterations),
        max_execution_time(max_execution_time),
        verbose(verbose),
        event_emitter(std::move(event_emitter)),
        handle_parsing_errors(handle_parsing_errors),
        prompt_memory(std::move(prompt_memory)) {}

  std::string instruction;                     // the system instruction of every prompt
  ornil_inference::LMInvokerPtr invoker;       // called once per planning turn
  std::vector<ornil::lc::ToolPtr> tools;       // what the model may call, in order
  std::optional<std::int64_t> max_iterations;  // planning turns; none: no limit
  std::optional<double> max_execution_time;    // seconds; none: no limit
  bool verbose;                                // passed to each agent-action report and tool run
  ornil_core::EventEmitterPtr event_emitter;   // announces each tool action; passed to the invoker
  bool handle_parsing_errors;                  // accepted; nothing here raises a parse error
  std::optional<std::vector<ornil_inference::Message>> prompt_memory;  // earlier conversation
};

// The planning agent: one model call per turn, its tool calls as actions or its text as the answer.
class ORNILMultiActionAgent : public ornil::lc::BaseMultiActionAgent {
 public:
  // ValueError without an invoker.
  ORNILMultiActionAgent(std::string instruction, ornil_inference::LMInvokerPtr invoker,
                        std::vector<ornil::lc::ToolPtr> tools,
                        ornil_core::EventEmitterPtr event_emitter = nullptr,
                        std::optional<std::vector<ornil_inference::Message>> prompt_memory = std::nullopt);

  const std::string instruction;
  const ornil_inference::LMInvokerPtr invoker;
  const std::vector<ornil::lc::ToolPtr> tools;
  const ornil_core::EventEmitterPtr event_emitter;
  const std::vector<std::string> input_keys_arg{"input"};
  const std::vector<std::string> return_keys_arg{"output"};
  const std::optional<std::vector<ornil_inference::Message>> prompt_memory;

  std::vector<std::string> input_keys() const override { return input_keys_arg; }
  std::vector<std::string> return_values() const override { return return_keys_arg; }
  // Always the warning, then NotImplementedError "Synchronous planning is not implemented. Please
  // use the 'aplan' method.".
  ornil::lc::AgentPlan plan(const std::vector<ornil::lc::AgentStep>& intermediate_steps,
                            ornil::lc::Callbacks callbacks, const ornil::rt::Map& inputs) override;
  // One turn: the prompt (create_prompt), one model call, its answer parsed (parse_response).
  // `callbacks` are not used. Failures of the invoker or the emitter pass on unchanged.
  ornil::rt::Awaitable<ornil::lc::AgentPlan> aplan(std::vector<ornil::lc::AgentStep> intermediate_steps,
                                                   ornil::lc::Callbacks callbacks,
                                                   ornil::rt::Map inputs) override;
  // The tools' names, in order.
  std::optional<std::vector<std::string>> get_allowed_tools() const override;
  // "force": {"output": "Agent stopped due to iteration limit or time limit."}, the same sentence
  // and a line feed as its log; any other method: ValueError naming it between backticks.
  ornil::lc::AgentFinish return_stopped_response(const std::string& early_stopping_method,
                                                 const std::vector<ornil::lc::AgentStep>& intermediate_steps,
                                                 const ornil::rt::Map& kwargs) const override;
  // A new empty map on every call.
  ornil::rt::Map tool_run_logging_kwargs() const override { return {}; }

  // The whole prompt: the instruction (system), the prompt memory's entries as they are, the input
  // (user, as it is) when the inputs hold "input", then per step i an assistant call with the id
  // "call_<tool>_<i>" and the step's arguments ({"query": input} for an input that is not a
  // mapping) and a user entry with its observation as the result.
  std::vector<ornil_inference::Message> create_prompt(
      const std::vector<ornil::lc::AgentStep>& intermediate_steps, const ornil::rt::Map& inputs) const;
  // One action per tool call, in the model's order, each announced (DATA, INFO) on the emitter
  // before the next is made: "Invoking: `<name>` with `<arguments>`\n". None for no tool calls.
  ornil::rt::Awaitable<std::optional<std::vector<ornil::lc::AgentAction>>> handle_tool_calls(
      std::vector<ornil_inference::ToolCall> tool_calls);
  // The actions, or a finish with the model's text as "output" and log.
  ornil::rt::Awaitable<ornil::lc::AgentPlan> parse_response(ornil_inference::LMOutput response);
};

class AgentExecutor : public ornil::lc::AgentExecutor {
 public:
  // Builds the planning agent from the configuration and hands the executor its tools and limits.
  // `extra` holds further settings of the base executor by name ("early_stopping_method",
  // "callbacks"); one that repeats a setting made here (agent, tools, max_iterations,
  // max_execution_time, verbose, handle_parsing_errors) or that the base lacks is a TypeError.
  explicit AgentExecutor(const ExecutorConfig& config, const ornil::rt::Map& extra = {});

  // The configuration's emitter, the one the planning agent holds (null when none).
  const ornil_core::EventEmitterPtr& event_emitter() const noexcept { return event_emitter_; }

  // One action, awaited in this order: the agent-action report ("green"), the input hook, the
  // tool's run (with "llm_prefix" "" for a tool that returns directly), the output hook; then the
  // info line "Tool <name> responded: <observation>". For a name the map lacks: InvalidTool's
  // observation, no hooks, and the warning "Invalid tool requested: <name>. Observation: ...".
  // Failures pass on unchanged.
  ornil::rt::Awaitable<ornil::lc::AgentStep> aperform_agent_action(
      const ornil::rt::Map& name_to_tool_map, const ornil::rt::Map& color_mapping,
      ornil::lc::AgentAction agent_action,
      ornil::lc::AsyncCallbackManagerForChainRun* run_manager = nullptr) override;
  // Always the warning, then NotImplementedError; no tool runs.
  ornil::lc::AgentStep perform_agent_action(
      const ornil::rt::Map& name_to_tool_map, const ornil::rt::Map& color_mapping,
      const ornil::lc::AgentAction& agent_action,
      ornil::lc::AsyncCallbackManagerForChainRun* run_manager = nullptr) override;

  // What the tool receives, and what the step records; both unchanged here.
  virtual ornil::rt::Awaitable<ornil::rt::Value> preprocess_tool_input(ornil::rt::Value tool_input);
  virtual ornil::rt::Awaitable<ornil::rt::Value> postprocess_tool_output(ornil::rt::Value tool_output);

 private:
  ornil_core::EventEmitterPtr event_emitter_;
};

}  // namespace ornil_agents::executor
