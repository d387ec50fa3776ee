/*
 * Joins a language model to the agent executor of the lc library. In each planning round aplan
 * builds the whole prompt anew, invokes the model and lets parse_response turn the reply into tool
 * actions or a finish. aperform_agent_action runs one action and returns it with its observation
 * as a step, the form in which create_prompt takes earlier work. Iteration and time limits are
 * handed to the base class through base_settings. Only the asynchronous path works: plan and
 * perform_agent_action log a warning and throw.
 */
#include "ornil_agents/executor/agent_executor.hpp"

#include <array>

#include "platform/chat/invalid_tool.hpp"
#include "platform/core/logger_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::executor {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using ornil_inference::LMOutput;
using ornil_inference::Message;
using ornil_inference::ToolCall;
using ornil_inference::ToolResult;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      ornil_core::LoggerManager().get_logger("ornil_agents.executor.agent_executor");
  return instance;
}

constexpr const char* kStopped = "Agent stopped due to iteration limit or time limit.";

// The prompt's text form for the debug line: one "(role, [contents])" per message.
std::string prompt_text(const std::vector<Message>& prompt) {
  std::string out = "[";
  for (const Message& message : prompt) {
    // The opening bracket is already one character, so a longer text means that a message precedes
    // this one.
    if (out.size() > 1) out += ", ";
    rt::List contents;
    // Null content is left out, so a message made only of tool calls or results shows just those.
    if (!message.content().is_null()) contents.push_back(message.content());
    for (const ToolCall& call : message.tool_calls())
      contents.push_back(rt::Map{{"id", call.id}, {"name", call.name}, {"args", call.args}});
    for (const ToolResult& result : message.tool_results())
      contents.push_back(rt::Map{{"id", result.id}, {"output", result.output}});
    out +=
        "(" + std::string(rt::to_string(message.role())) + ", " + rt::Value(std::move(contents)).repr() + ")";
  }
  return out + "]";
}

lc::AgentExecutorSettings base_settings(const ExecutorConfig& config, lc::MultiActionAgentPtr agent) {
  lc::AgentExecutorSettings settings;
  settings.agent = std::move(agent);
  settings.tools = config.tools;
  settings.max_iterations = config.max_iterations;
  settings.max_execution_time = config.max_execution_time;
  settings.verbose = config.verbose;
  settings.handle_parsing_errors = config.handle_parsing_errors;
  return settings;
}

// The settings this executor makes itself cannot come again through `extra`.
const rt::Map& without_repeats(const rt::Map& extra) {
  // These names mirror the fields that base_settings fills; a field added there needs its name
  // here too, or a caller could pass it a second time.
  static constexpr std::array<const char*, 6> kOwn = {
      "agent", "tools", "max_iterations", "max_execution_time", "verbose", "handle_parsing_errors"};
  for (const char* name : kOwn) {
    if (extra.contains(name))
      throw rt::TypeError(std::string("AgentExecutor() got multiple values for keyword argument '") + name +
                          "'");
  }
  return extra;
}

}  // namespace

ORNILMultiActionAgent::ORNILMultiActionAgent(std::string instruction, ornil_inference::LMInvokerPtr invoker,
                                             std::vector<lc::ToolPtr> tools,
                                             ornil_core::EventEmitterPtr event_emitter,
                                             std::optional<std::vector<Message>> prompt_memory)
    : instruction(std::move(instruction)),
      invoker(std::move(invoker)),
      tools(std::move(tools)),
      event_emitter(std::move(event_emitter)),
      prompt_memory(std::move(prompt_memory)) {
  // The parameter has the member's name and has been moved from by now, so the check must go
  // through "this".
  if (!this->invoker) throw rt::ValueError("ORNILMultiActionAgent needs a model invoker");
}

lc::AgentPlan ORNILMultiActionAgent::plan(const std::vector<lc::AgentStep>&, lc::Callbacks, const rt::Map&) {
  logger().warning(
      "ORNILMultiActionAgent synchronous 'plan' method was called but is not implemented. Use 'aplan' "
      "instead.");
  throw rt::NotImplementedError("Synchronous planning is not implemented. Please use the 'aplan' method.");
}

rt::Awaitable<lc::AgentPlan> ORNILMultiActionAgent::aplan(std::vector<lc::AgentStep> intermediate_steps,
                                                          lc::Callbacks, rt::Map inputs) {
  std::vector<Message> prompt = create_prompt(intermediate_steps, inputs);
  // Formatting the full conversation is costly, so it is done only when the record will be
  // written, and before the prompt is moved into the invoker.
  if (logger().is_enabled_for(rt::logging::DEBUG))
    logger().debug("Prompt messages for ORNILMultiActionAgent aplan: " + prompt_text(prompt));
  LMOutput response = co_await invoker->invoke(std::move(prompt), event_emitter);
  co_return co_await parse_response(std::move(response));
}

std::optional<std::vector<std::string>> ORNILMultiActionAgent::get_allowed_tools() const {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool->name);
  return names;
}

lc::AgentFinish ORNILMultiActionAgent::return_stopped_response(const std::string& early_stopping_method,
                                                               const std::vector<lc::AgentStep>&,
                                                               const rt::Map&) const {
  // "force" is the one method supported: it ends the run with a fixed text and no further model
  // call.
  if (early_stopping_method != "force")
    throw rt::ValueError("Got unsupported early_stopping_method `" + early_stopping_method + "`");
  return lc::AgentFinish(rt::Map{{"output", kStopped}}, std::string(kStopped) + "\n");
}

std::vector<Message> ORNILMultiActionAgent::create_prompt(
    const std::vector<lc::AgentStep>& intermediate_steps, const rt::Map& inputs) const {
  // The order is fixed: system instruction, remembered messages, the current input, then one call
  // and result pair for each earlier step. Without an "input" entry there is no user message for
  // it.
  std::vector<Message> prompt{Message::system(instruction)};
  if (prompt_memory) prompt.insert(prompt.end(), prompt_memory->begin(), prompt_memory->end());
  if (const rt::Value* input = inputs.find("input")) prompt.push_back(Message::user(*input));
  for (std::size_t i = 0; i < intermediate_steps.size(); ++i) {
    const lc::AgentStep& step = intermediate_steps[i];
    // Ids are made up here because an action does not keep the model's own call id. The index
    // keeps them distinct when a tool repeats: two "search" steps become "call_search_0" and
    // "call_search_1". The call and its result must share the id, since that is what pairs them.
    const std::string id = "call_" + step.action.tool + "_" + std::to_string(i);
    // Call arguments have to be a map, so a bare input such as "Paris" is wrapped as {"query":
    // "Paris"}.
    rt::Map args = step.action.tool_input.is_map() ? step.action.tool_input.as_map()
                                                   : rt::Map{{"query", step.action.tool_input}};
    prompt.push_back(Message::assistant(std::vector<ToolCall>{{id, step.action.tool, std::move(args)}}));
    prompt.push_back(Message::user(std::vector<ToolResult>{{id, step.observation}}));
  }
  return prompt;
}

rt::Awaitable<std::optional<std::vector<lc::AgentAction>>> ORNILMultiActionAgent::handle_tool_calls(
    std::vector<ToolCall> tool_calls) {
  // No calls gives nullopt, which parse_response reads as the model's final answer.
  if (tool_calls.empty()) co_return std::nullopt;
  std::vector<lc::AgentAction> actions;
  for (ToolCall& call : tool_calls) {
    // The arguments are moved out of the call, so the log text and the action below both use
    // tool_input.
    rt::Value tool_input = rt::Value(std::move(call.args));
    const std::string action_log = "Invoking: `" + call.name + "` with `" + tool_input.repr() + "`\n";
    actions.emplace_back(call.name, tool_input, "\n" + action_log + "\n");
    // The emitter is optional. Its events go out while the reply is being parsed, before any of
    // these actions is returned for execution.
    if (event_emitter)
      co_await event_emitter->emit(rt::Value(action_log), ornil_core::EventType::DATA,
                                   ornil_core::EventLevel::INFO);
  }
  co_return actions;
}

rt::Awaitable<lc::AgentPlan> ORNILMultiActionAgent::parse_response(LMOutput response) {
  if (logger().is_enabled_for(rt::logging::DEBUG))
    logger().debug("Response from LM Invoker in ORNILMultiActionAgent: " + response.repr());
  // The calls are passed as a copy, which leaves the response whole for the finish below.
  auto actions = co_await handle_tool_calls(response.tool_calls);
  // Tool calls win over text: a reply with both yields only the actions, and its text does not
  // enter the plan.
  if (actions && !actions->empty()) co_return std::move(*actions);
  co_return lc::AgentFinish(rt::Map{{"output", response.response}}, response.response);
}

// The agent and the base executor get the same tool list, so the names the agent allows are those
// the executor was given. A repeated setting in extra throws while the base's arguments are
// evaluated, before an executor exists.
AgentExecutor::AgentExecutor(const ExecutorConfig& config, const rt::Map& extra)
    : lc::AgentExecutor(base_settings(config, std::make_shared<ORNILMultiActionAgent>(
                                                  config.instruction, config.invoker, config.tools,
                                                  config.event_emitter, config.prompt_memory)),
                        without_repeats(extra)),
      event_emitter_(config.event_emitter) {}

rt::Awaitable<lc::AgentStep> AgentExecutor::aperform_agent_action(
    const rt::Map& name_to_tool_map, const rt::Map& color_mapping, lc::AgentAction agent_action,
    lc::AsyncCallbackManagerForChainRun* run_manager) {
  if (run_manager) co_await run_manager->on_agent_action(agent_action, verbose, "green");
  // Without a run manager the tool runs with empty callbacks and no action is announced.
  lc::Callbacks callbacks = run_manager ? run_manager->get_child() : lc::Callbacks();
  rt::Value observation;
  if (const rt::Value* found = name_to_tool_map.find(agent_action.tool)) {
    lc::ToolPtr tool = found->object_as<lc::BaseTool>();
    lc::ToolRunOptions options{verbose, std::nullopt, callbacks, action_agent()->tool_run_logging_kwargs()};
    if (const rt::Value* color = color_mapping.find(agent_action.tool); color && color->is_text())
      options.color = color->as_text();
    if (tool->return_direct) options.extra.set("llm_prefix", "");
    // The hook works on a copy, so the returned step records the input as the model gave it, not
    // the preprocessed one.
    rt::Value input = co_await preprocess_tool_input(agent_action.tool_input);
    observation = co_await run_tool(tool, std::move(input), std::move(options));
    observation = co_await postprocess_tool_output(std::move(observation));
    // Logged after postprocessing, so the record shows the same observation that the step carries.
    logger().info("Tool " + agent_action.tool + " responded: " + observation.str());
  } else {
    lc::ToolRunOptions options{verbose, std::nullopt, callbacks, action_agent()->tool_run_logging_kwargs()};
    // An unknown tool name does not end the run. InvalidTool produces the observation instead,
    // built from the requested name and the known tools, and the step goes back like any other.
    // The input and output hooks are not applied on this branch.
    rt::Value input = lc::invalid_tool_input(name_to_tool_map, agent_action.tool);
    observation =
        co_await run_tool(std::make_shared<lc::InvalidTool>(), std::move(input), std::move(options));
    logger().warning("Invalid tool requested: " + agent_action.tool + ". Observation: " + observation.str());
  }
  // The action is moved last because the log lines above still read its tool name.
  co_return lc::AgentStep(std::move(agent_action), std::move(observation));
}

lc::AgentStep AgentExecutor::perform_agent_action(const rt::Map&, const rt::Map&, const lc::AgentAction&,
                                                  lc::AsyncCallbackManagerForChainRun*) {
  logger().warning(
      "AgentExecutor synchronous '_perform_agent_action' was called but is not implemented. Use "
      "'_aperform_agent_action' instead.");
  throw rt::NotImplementedError(
      "Synchronous agent action execution is not implemented. Please use the '_aperform_agent_action' "
      "method.");
}

// Passes the input through unchanged. It is awaited only for a known tool, just before run_tool,
// so a change here alters what the tool receives.
rt::Awaitable<rt::Value> AgentExecutor::preprocess_tool_input(rt::Value tool_input) { co_return tool_input; }

// Passes the output through unchanged; whatever it returns becomes the observation that is logged
// and stored in the step.
rt::Awaitable<rt::Value> AgentExecutor::postprocess_tool_output(rt::Value tool_output) {
  co_return tool_output;
}

}  // namespace ornil_agents::executor
