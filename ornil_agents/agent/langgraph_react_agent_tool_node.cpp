// The tools node: every tool call of the model's turn gets its task at once, and the results are
// folded into one state update in the order the calls finish. A turn runs at most
// max_tool_calls_per_turn calls (the rest are answered as not run), at most
// max_concurrent_tool_calls of them in their tool at once.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/detail/tool_call_id.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/loop_turns.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using schema::ToolCallResult;

namespace {

// The node's body holds the agent for as long as the step runs; the graph itself holds it weakly.
rt::Awaitable<rt::Value> tool_node_logic(std::shared_ptr<LangGraphReactAgent> agent, rt::Value state,
                                         lc::RunnableConfig config) {
  // An empty map is an update that changes nothing; the same answer serves a state without
  // messages and a last message that asks for no tools.
  if (agent->resolved_tools.empty()) co_return rt::make_map();
  const rt::Value messages = state.get("messages");
  if (!messages.is_list() || messages.as_list().empty()) co_return rt::make_map();
  // The cast gives null for any other kind of message, which the next line treats as nothing to
  // do.
  auto last_message = messages.as_list().back().object_as<lc::AIMessage>();
  if (!last_message || last_message->tool_calls.empty()) co_return rt::make_map();
  co_return co_await agent->_execute_tool_calls(std::move(last_message), std::move(state), std::move(config));
}

}  // namespace

lg::NodeFn LangGraphReactAgent::_create_tool_node_logic() {
  // Holding the agent strongly here would make a cycle, agent to graph to node to agent, and
  // neither would be freed.
  std::weak_ptr<LangGraphReactAgent> weak = std::static_pointer_cast<LangGraphReactAgent>(shared_from_this());
  return [weak](rt::Value state, lc::RunnableConfig config) {
    std::shared_ptr<LangGraphReactAgent> agent = weak.lock();
    if (!agent) throw rt::RuntimeError("The agent of this graph no longer exists");
    // The strong handle moves into the coroutine's own parameters, so the agent outlives this
    // lambda's return and stays until the step ends.
    return tool_node_logic(std::move(agent), std::move(state), std::move(config));
  };
}

// Works in a fixed order: calls past the turn's bound are answered, the rest are spawned together,
// each result is folded in as its task finishes, and one update is built at the end. Messages
// therefore follow completion order, not the order the model asked in.
rt::Awaitable<rt::Value> LangGraphReactAgent::_execute_tool_calls(std::shared_ptr<lc::AIMessage> last_message,
                                                                  rt::Value state,
                                                                  lc::RunnableConfig config) {
  rt::List tool_messages;
  // A list value is shared by its copies, so this one list reaches every call's context and the
  // final update. A null or empty entry is replaced by a fresh list, since the folding needs one
  // to append to.
  rt::Value pending_artifacts = state.get("artifacts");
  if (!pending_artifacts.is_list() || pending_artifacts.as_list().empty())
    pending_artifacts = rt::make_list();
  rt::List reference_updates;
  rt::Map tool_map;
  for (const lc::ToolPtr& tool : resolved_tools)
    tool_map.set(tool->name, rt::Value(tool));  // later name wins
  rt::Map aggregated_metadata_delta;
  std::vector<lc::UsageMetadata> total_tools_token_usage;

  // Captures this coroutine's locals by reference, so it must not be kept or called after the
  // function ends.
  auto fold = [&](const ToolCallResult& result) {
    _accumulate_tool_result(result, tool_messages, pending_artifacts, aggregated_metadata_delta,
                            reference_updates, total_tools_token_usage);
  };
  // A reference, not a copy: ids filled in below land in the message itself, so the tool answers
  // and the calls they belong to carry the same id.
  std::vector<lc::ToolCall>& calls = last_message->tool_calls;
  // With 12 calls asked and a bound of 8, calls 0 to 7 run and calls 8 to 11 are answered as not
  // run.
  const std::size_t run_count = std::min(calls.size(), max_tool_calls_per_turn);
  if (run_count < calls.size())
    detail::react_agent_logger().warning(
        "Agent '%s': the model asked for %d tool calls in one turn, more than max_tool_calls_per_turn (%d); "
        "the last %d are answered as not run",
        name, static_cast<std::int64_t>(calls.size()), static_cast<std::int64_t>(max_tool_calls_per_turn),
        static_cast<std::int64_t>(calls.size() - run_count));
  // Gives a call without a usable id a new one and leaves an existing id alone. It must run before
  // the call is turned into a map, or the map would lack the id.
  auto settled = [](lc::ToolCall& call) -> lc::ToolCall& {
    if (!call.id || call.id->empty()) call.id = detail::new_tool_call_id();
    return call;
  };
  // Answered before any task starts, so a cancellation between them leaves no task behind.
  for (std::size_t i = run_count; i < calls.size(); ++i) {
    // Counted from zero for this loop; the pause lets other work on the event loop proceed when
    // many calls are refused.
    if (rt::loop_turn_due(i - run_count)) co_await rt::next_loop_turn();
    // A refused call still gets its message, because chat models expect an answer to each tool
    // call they made.
    fold(_not_run_past_bound_result(settled(calls[i]).to_value().as_map(), calls.size()));
  }
  // Shared by every context of the step, so the bound holds across all its calls. All tasks are
  // spawned at once; the slots limit only how many are in their tool together.
  auto run_slots = std::make_shared<rt::Semaphore>(max_concurrent_tool_calls);
  std::vector<rt::Task<ToolCallResult>> tasks;
  tasks.reserve(run_count);
  for (std::size_t i = 0; i < run_count; ++i) {
    lc::ToolCall& call = settled(calls[i]);
    // Each call gets a context of its own, while the artifact list and the slots inside it are
    // common to the step.
    auto context = std::make_shared<ToolCallContext>(ToolCallContext{
        .config = config, .state = state, .pending_artifacts = pending_artifacts, .run_slots = run_slots});
    tasks.push_back(rt::spawn(_run_single_tool_call(tool_map, call.to_value().as_map(), std::move(context))));
  }
  // Waits for every task before the update is built, so the references captured by the callback
  // stay valid throughout.
  co_await rt::for_each_completed(std::move(tasks),
                                  [&](const rt::Task<ToolCallResult>& task) { fold(task.result()); });
  co_return _build_tool_state_updates(std::move(tool_messages), std::move(pending_artifacts),
                                      std::move(reference_updates), std::move(aggregated_metadata_delta),
                                      total_tools_token_usage, state.get("metadata"));
}

// Answers a call without running it: an ordinary tool message with zero elapsed time and no
// artifacts, metadata, references or usage. The text tells the model both numbers, such as 12
// asked and 8 allowed, so it can ask again with fewer.
ToolCallResult LangGraphReactAgent::_not_run_past_bound_result(const rt::Map& tool_call,
                                                               std::size_t asked) const {
  const std::string text = "Tool '" + rt::utf8::excerpt(tool_call.at("name").str()) + "' was not run: this turn asked for " +
                           std::to_string(asked) + " tool calls, more than max_tool_calls_per_turn (" +
                           std::to_string(max_tool_calls_per_turn) + "); ask for it again in a later turn.";
  return ToolCallResult(_process_simple_tool_output(text, tool_call, 0.0), {}, {}, {}, std::nullopt);
}

void LangGraphReactAgent::_accumulate_tool_result(const ToolCallResult& tool_result, rt::List& tool_messages,
                                                  const rt::Value& pending_artifacts,
                                                  rt::Map& aggregated_metadata_delta,
                                                  rt::List& reference_updates,
                                                  std::vector<lc::UsageMetadata>& total_tools_token_usage) {
  for (const lc::MessagePtr& message : tool_result.messages) tool_messages.push_back(rt::Value(message));
  // The value is const but the list behind it is not: the append is seen by everyone holding this
  // list.
  for (const rt::Value& artifact : tool_result.artifacts) pending_artifacts.as_list().push_back(artifact);
  // When two calls set the same key, the one folded later, that is the one that finished later,
  // wins.
  if (!tool_result.metadata_delta.empty()) aggregated_metadata_delta.update(tool_result.metadata_delta);
  for (const auto& reference : tool_result.references) reference_updates.push_back(rt::Value(reference));
  // Calls that report no usage are left out rather than counted as zero.
  if (tool_result.step_usage) total_tools_token_usage.push_back(*tool_result.step_usage);
}

// Turns what was gathered into the node's update. Messages and artifacts are always present;
// references, metadata and usage appear only when there is something to write, so their channels
// otherwise stay untouched.
rt::Value LangGraphReactAgent::_build_tool_state_updates(
    rt::List tool_messages, rt::Value pending_artifacts, rt::List reference_updates,
    rt::Map aggregated_metadata_delta, const std::vector<lc::UsageMetadata>& total_tools_token_usage,
    const rt::Value& state_metadata) {
  rt::Map update;
  update.set("messages", rt::Value(std::move(tool_messages)));
  update.set("artifacts", std::move(pending_artifacts));
  if (!reference_updates.empty()) update.set("references", rt::Value(std::move(reference_updates)));
  // Step linkage travels on the tool messages; it never enters the state.
  aggregated_metadata_delta.erase("previous_step_ids");
  // Tested after the erase, so a delta that held nothing but step linkage causes no metadata
  // write.
  if (!aggregated_metadata_delta.empty()) {
    // The channel keeps the last value, so the request's metadata (tool_configs, the user id) must
    // come along, or later calls of the run would lose it. A new map: the request's stays as it was.
    rt::Map metadata = state_metadata.is_map() ? state_metadata.as_map() : rt::Map{};
    // The tools' values win over the request's where both have a key.
    metadata.update(aggregated_metadata_delta);
    update.set("metadata", rt::Value(std::move(metadata)));
  }
  if (std::optional<lc::UsageMetadata> total = _process_tool_usage(total_tools_token_usage))
    update.set(std::string(utils::TOTAL_USAGE_KEY), total->to_value());
  return rt::Value(std::move(update));
}

// The total starts out absent, not zero, so a step whose tools reported nothing yields none and
// the caller writes no usage entry.
std::optional<lc::UsageMetadata> LangGraphReactAgent::_process_tool_usage(
    const std::vector<lc::UsageMetadata>& total_tools_token_usage) {
  std::optional<lc::UsageMetadata> total;
  for (const lc::UsageMetadata& usage : total_tools_token_usage) total = total + usage;
  return total;
}

}  // namespace ornil_agents::agent
