// Step linkage of the A2A event stream: tool calls follow the steps completed before them (or the
// opening status), tool results the call that announced them (or the sub-agent steps they
// report), final answers the completed tool steps. All of it reads and writes the running
// stream's own linkage; a failure only logs a warning.
#include <string>
#include <utility>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using schema::A2AEvent;

namespace {

// The linkage keys and stores step and call ids as strings, so an id given as the integer 7 is
// kept as the text "7".
std::string text_of(const rt::Value& value) { return value.is_text() ? value.as_text() : value.str(); }

// Runs body and turns an exception into a logged warning, so the caller carries on with whatever
// body had already changed. The warning text needs one %s, which receives the error text. A return
// inside a body leaves only that lambda, not the method around it.
template <class Body>
void warn_on_failure(const char* warning, Body&& body) {
  try {
    body();
  } catch (...) {
    const std::exception_ptr failure = rt::current_ordinary_error();
    detail::graph_agent_logger().log(rt::logging::WARNING, rt::Value(warning),
                                     {rt::Value(rt::error_text(failure))}, {.exc_info = failure});
  }
}

}  // namespace

// The context variable may hold the linkage of another agent, for instance when this one runs
// inside that agent's stream. Comparing the agent pointer keeps the two apart, and null tells
// callers to skip linking.
std::shared_ptr<A2AStreamLinkage> BaseLangGraphAgent::_current_linkage() const {
  std::shared_ptr<A2AStreamLinkage> linkage = A2A_STREAM_LINKAGE_CVAR.get();
  return linkage && linkage->agent == this ? linkage : nullptr;
}

// Gives nullopt alike for no linkage, an unknown call id and an empty stored step, so callers need
// only one test.
std::optional<std::string> BaseLangGraphAgent::_find_tool_call_parent_step(
    const std::string& tool_call_id) const {
  std::shared_ptr<A2AStreamLinkage> linkage = _current_linkage();
  if (!linkage) return std::nullopt;
  auto found = linkage->tool_parent_steps.find(tool_call_id);
  if (found == linkage->tool_parent_steps.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// Picks the first source that has something: ids already on the event, this agent's own completed
// steps, other completed steps, then the opening status. With steps a and b completed, sequential
// mode links to [b] and other modes to [a, b].
void BaseLangGraphAgent::_link_tool_call_to_previous_status(A2AEvent& event) const {
  warn_on_failure("Failed linking tool call to previous step: %s", [&] {
    std::shared_ptr<A2AStreamLinkage> linkage = _current_linkage();
    if (!linkage) return;
    rt::Value metadata = event.get("metadata");
    // The ids are written through this handle and metadata is not set on the event again, so the
    // code relies on the handle and the event sharing one map.
    if (!metadata.is_map()) {
      metadata = rt::make_map();
      event.set("metadata", metadata);
    }
    if (metadata.get("previous_step_ids").truthy()) return;
    // coordinator_steps holds only tool results of this agent, while completed_steps also takes
    // the steps sub-agents report. Preferring the first keeps a new call linked to the agent's own
    // sequence.
    const StepIds& completed =
        linkage->coordinator_steps.empty() ? linkage->completed_steps : linkage->coordinator_steps;
    if (!completed.empty()) {
      metadata.as_map().set("previous_step_ids",
                            _filter_step_ids_by_mode(completed.items(), OPERATION_MODE_CVAR.get()));
    } else if (!linkage->last_status_step_id.empty()) {
      metadata.as_map().set("previous_step_ids", rt::Value::list({rt::Value(linkage->last_status_step_id)}));
    }
  });
}

// Lets a later tool result find the step that announced it. Calls c1 and c2 announced together at
// step s1 are stored as c1 to s1 and c2 to s1. Calls without an id are passed over, since no
// result could be matched to them.
void BaseLangGraphAgent::_register_tool_call_parent_steps(const A2AEvent& event,
                                                          const rt::Value& tool_calls_details) const {
  warn_on_failure("Registering tool call parent steps failed: %s", [&] {
    std::shared_ptr<A2AStreamLinkage> linkage = _current_linkage();
    if (!linkage) return;
    const rt::Value parent = event.at("metadata").get("step_id");
    if (!parent.truthy()) return;
    for (const rt::Value& detail : tool_calls_details.as_list()) {
      const rt::Value id = detail.get("id");
      if (id.truthy()) linkage->tool_parent_steps[text_of(id)] = text_of(parent);
    }
  });
}

// Keeps text ids, turns integers into text and drops the rest: ["s1", 7, null] becomes ["s1",
// "7"]. A missing, non-list or empty entry gives null, but a list with nothing usable gives an
// empty list.
rt::Value BaseLangGraphAgent::_get_sub_agent_previous_steps(const lc::ToolMessage& message) {
  const rt::Value steps = message.response_metadata.get("previous_step_ids");
  if (!steps.is_list() || steps.as_list().empty()) return {};
  rt::List kept;
  for (const rt::Value& step : steps.as_list()) {
    if (step.is_text())
      kept.push_back(step);
    else if (step.is_int())
      kept.push_back(rt::Value(std::to_string(step.as_int())));
  }
  return rt::Value(std::move(kept));
}

// Steps reported by a sub-agent win over the step that announced the call, as they lie closer to
// the result. If neither is known, or the lookup fails, the result is an empty list and not null.
rt::Value BaseLangGraphAgent::_determine_previous_step_ids(const lc::ToolMessage& message,
                                                           const rt::Value& sub_prev) const {
  if (sub_prev.truthy()) return sub_prev;
  rt::Value previous = rt::make_list();
  warn_on_failure("Determining previous step IDs failed: %s", [&] {
    if (auto parent = _find_tool_call_parent_step(message.tool_call_id))
      previous = rt::Value::list({rt::Value(*parent)});
  });
  return previous;
}

// Needs the finished event, because its step_id is what gets recorded. For result step t3 with
// sub-agent steps s1 and s2, completed_steps gains t3, s1, s2, but coordinator_steps and
// own_result_steps gain only t3. A following sequential call therefore links to t3 and not to s2.
void BaseLangGraphAgent::_record_tool_completion(const lc::ToolMessage& message,
                                                 const A2AEvent& event) const {
  warn_on_failure("Recording tool completion failed: %s", [&] {
    std::shared_ptr<A2AStreamLinkage> linkage = _current_linkage();
    if (!linkage) return;
    const rt::Value metadata = event.get("metadata", rt::make_map());
    const rt::Value step = metadata.is_map() ? metadata.get("step_id") : rt::Value();
    if (step.is_text() && !step.as_text().empty()) {
      linkage->completed_steps.add(step.as_text());
      linkage->coordinator_steps.add(step.as_text());
      linkage->own_result_steps.add(step.as_text());
    }
    const rt::Value sub = _get_sub_agent_previous_steps(message);
    if (sub.is_list())
      for (const rt::Value& sub_step : sub.as_list())
        if (sub_step.is_text() && !sub_step.as_text().empty())
          linkage->completed_steps.add(sub_step.as_text());
  });
}

// Only the finish reason "stop" marks a final answer. Text with another reason, or with no
// response metadata, goes out as a content chunk.
bool BaseLangGraphAgent::_is_final_response(const lc::AIMessage& message) {
  if (message.response_metadata.empty()) return false;
  return message.response_metadata.get("finish_reason") == rt::Value("stop");
}

// The key is left out, not set to null, when there is nothing to refer to. A failure also leaves
// the map without it, and the answer is still sent.
rt::Value BaseLangGraphAgent::_build_metadata_for_final_response(bool is_final_response) const {
  rt::Value metadata = rt::make_map();
  if (!is_final_response) return metadata;
  warn_on_failure("Attaching previous_step_ids to final response failed: %s", [&] {
    rt::Value previous = _get_previous_step_ids();
    if (previous.truthy()) metadata.as_map().set("previous_step_ids", std::move(previous));
  });
  return metadata;
}

rt::Value BaseLangGraphAgent::_get_previous_step_ids() const {
  std::shared_ptr<A2AStreamLinkage> linkage = _current_linkage();
  if (!linkage) return {};
  std::string mode = OPERATION_MODE_CVAR.get();
  if (mode.empty()) mode = "parallel";
  if (!linkage->coordinator_steps.empty())
    return _filter_step_ids_by_mode(linkage->coordinator_steps.items(), mode);
  if (!linkage->completed_steps.empty()) return _filter_step_ids_by_mode(linkage->completed_steps.items(), mode);
  return {};
}

// Sequential mode treats the steps as a chain, so only the newest matters: [a, b, c] gives [c].
// Other mode values, the empty one included, pass the whole list on. The emptiness test guards
// back(), which is undefined on an empty vector.
rt::Value BaseLangGraphAgent::_filter_step_ids_by_mode(const std::vector<std::string>& step_ids,
                                                       const std::string& operation_mode) {
  if (operation_mode == "sequential")
    return step_ids.empty() ? rt::make_list() : rt::Value::list({rt::Value(step_ids.back())});
  return step_list(step_ids);
}

}  // namespace ornil_agents::agent
