// The sub-agent's tool calls and tool results, republished in the parent's stream while the
// sub-agent works: a new record each, written before the next sub-agent record is read, whose
// metadata (the sub-agent's own mapping, changed in place) links the call to the parent's step
// that delegated and each result to the step of the call it answers.
#include <cstdio>
#include <string>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_logger.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/detail/tool_manager_helpers.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "ornil_agents/utils/metadata_step_counter.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
using schema::A2AEvent;
using schema::A2AStreamEventType;

// Filled when a sub-agent's tool call is forwarded and read when its result is. It holds a
// pointer, so a change made through it shows to whoever holds the same object; it is null until a
// call with an agent name has been forwarded.
rt::ContextVar<std::shared_ptr<SubAgentStartSteps>> DELEGATION_SUB_START_STEP_CVAR(
    "delegation_sub_start_step", nullptr);

namespace {

// A "tool_info" or "metadata" value: absent (or, for metadata, empty) gives a new mapping; any other
// value must be a mapping.
rt::Value mapping_field(const rt::Map& chunk, std::string_view key, bool empty_is_absent) {
  const rt::Value* value = chunk.find(key);
  // The flag decides what a present but null value means: for metadata it gives a new mapping, for
  // tool_info it goes on to the type check and throws.
  if (!value || (empty_is_absent && !value->truthy())) return rt::make_map();
  if (!value->is_map())
    throw rt::TypeError("A sub-agent record's '" + std::string(key) + "' must be a mapping, got " +
                        value->type_name());
  // The returned value shares the record's own mapping, so the metadata edits made later reach the
  // sub-agent's record too.
  return *value;
}

// The tool information's "tool_calls" (absent: none); each entry must be a mapping.
const rt::List& tool_calls_of(const rt::Value& tool_info) {
  // Static, so that a reference to it can be returned. Otherwise the reference points into
  // `tool_info`, which must outlive its use.
  static const rt::List none;
  const rt::Value* calls = tool_info.is_map() ? tool_info.find("tool_calls") : nullptr;
  if (!calls || calls->is_null()) return none;
  // The entries are checked before the list is handed out, so callers can read fields from each
  // one without testing it again.
  for (const rt::Value& call : calls->as_list())
    if (!call.is_map()) throw rt::TypeError("A tool call must be a mapping, got " + call.type_name());
  return calls->as_list();
}

// Builds the record in one shape for calls and results. is_final is fixed at false and no status
// is copied, so _is_delegation_chunk_final does not take a forwarded record for a deciding one.
// The artifacts and references keys are set even when the sub-agent's record lacks them.
A2AEvent forwarded_record(A2AStreamEventType type, std::string content, rt::Value metadata,
                          rt::Value tool_info, const rt::Map& chunk) {
  return A2AEvent{{"event_type", rt::to_value(type)},
                  {"content", rt::Value(std::move(content))},
                  {"metadata", std::move(metadata)},
                  {"tool_info", std::move(tool_info)},
                  {"is_final", false},
                  {"artifacts", chunk.get("artifacts")},
                  {detail::references_key(), chunk.get(detail::references_key())}};
}

std::string padded(int64_t counter) {
  // Room for the longest 64-bit number with its sign. Three digits is a minimum width: 7 gives
  // "007" and 1234 gives "1234".
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(counter));
  return digits;
}

}  // namespace

// Records of other types are not forwarded, though the reading loop still checks them for the
// final result. A malformed tool record throws through that loop and turns the whole delegation
// into an error result.
rt::Awaitable<void> DelegationToolManager::_forward_sub_agent_chunk(rt::Map chunk,
                                                                    ToolEventWriter writer) const {
  const std::optional<A2AStreamEventType> type = _extract_event_type(chunk);
  if (type == A2AStreamEventType::TOOL_CALL)
    co_await writer(rt::Value(_forward_tool_call_event(chunk)));
  else if (type == A2AStreamEventType::TOOL_RESULT)
    co_await writer(rt::Value(_forward_tool_result_event(chunk)));
}

// Accepts the type as an enum member or as the text of a member's value. Anything else gives no
// type, so the record is not forwarded and does not count as a failure by its type.
std::optional<A2AStreamEventType> DelegationToolManager::_extract_event_type(const rt::Map& chunk) {
  const rt::Value type = chunk.get("event_type");
  if (auto member = rt::enum_cast<A2AStreamEventType>(type)) return member;
  if (!type.is_text()) return std::nullopt;
  try {
    return rt::enum_from_value<A2AStreamEventType>(type.as_text());
  } catch (const rt::ValueError&) {
    return std::nullopt;  // a member's name, or any other text
  }
}

A2AEvent DelegationToolManager::_forward_tool_call_event(const rt::Map& chunk) const {
  rt::Value tool_info = mapping_field(chunk, "tool_info", false);
  // Comes before the metadata step because it checks the tool_calls entries: a malformed list
  // throws here, before the metadata is changed or a step number is used.
  std::string content = _create_tool_call_message(tool_info);
  rt::Value metadata = _prepare_tool_call_metadata(chunk, tool_info);
  return forwarded_record(A2AStreamEventType::TOOL_CALL, std::move(content), std::move(metadata),
                          std::move(tool_info), chunk);
}

// Calls named "search" and one without a name give "Processing with tools: search, unknown"; with
// no calls the text ends after the colon and space.
std::string DelegationToolManager::_create_tool_call_message(const rt::Value& tool_info) {
  std::string names;
  const rt::List& calls = tool_calls_of(tool_info);
  for (std::size_t i = 0; i < calls.size(); ++i)
    names += (i ? ", " : "") + calls[i].get("name", rt::Value("unknown")).str();
  return "Processing with tools: " + names;
}

rt::Value DelegationToolManager::_prepare_tool_call_metadata(const rt::Map& chunk,
                                                             const rt::Value& tool_info) const {
  rt::Value metadata = mapping_field(chunk, "metadata", true);
  rt::Map& fields = metadata.as_map();
  // Must run before the linkage, which stores this step_id as the start that later results link
  // back to.
  _ensure_step_id_in_metadata(fields, tool_info);
  const rt::Value agent_name = fields.get("agent_name");
  if (agent_name.truthy())
    _setup_agent_linkage(fields, agent_name.str(), tool_info);
  else
    _handle_missing_agent_name(fields, "call");
  return metadata;
}

void DelegationToolManager::_ensure_step_id_in_metadata(rt::Map& metadata, const rt::Value& tool_info) {
  // A key that is present is kept whatever its value, and then no step number is used up.
  if (metadata.contains("step_id")) return;
  metadata.set("step_id", rt::Value(_generate_delegation_step_id(A2AStreamEventType::TOOL_CALL,
                                                                 metadata.get("agent_name"), tool_info)));
}

void DelegationToolManager::_setup_agent_linkage(rt::Map& metadata, const std::string& agent_name,
                                                 const rt::Value& tool_info) const {
  const rt::Value parent = _get_parent_step_id(tool_info);
  // Replaces any links the sub-agent set itself; without a known parent step the list is empty
  // rather than missing.
  metadata.set("previous_step_ids", parent.truthy() ? rt::Value::list({parent}) : rt::make_list());
  std::shared_ptr<SubAgentStartSteps> steps = DELEGATION_SUB_START_STEP_CVAR.get();
  // A filled object is reused and changed in place, which keeps the steps of earlier calls
  // available to results still to come.
  if (!steps || steps->empty()) steps = std::make_shared<SubAgentStartSteps>();
  const rt::Value step = metadata.get("step_id");
  steps->latest[agent_name] = step;
  // Each call this record announces, so that its result links here even when another call of the
  // same sub-agent was announced since.
  for (const rt::Value& call : tool_calls_of(tool_info)) {
    // The key pairs the agent name with the call id, so two sub-agents using the same id do not
    // overwrite each other. Calls without an id can be found only through `latest`.
    const rt::Value id = call.get("id");
    if (id.truthy()) steps->by_call[{agent_name, id.str()}] = step;
  }
  // Needed when the object was created above; otherwise it stores the same pointer again.
  DELEGATION_SUB_START_STEP_CVAR.set(steps);
}

// Also reached when the name is present but empty. For a call, no start step is recorded, so a
// later result cannot link back to it.
void DelegationToolManager::_handle_missing_agent_name(rt::Map& metadata, std::string_view record_kind) {
  detail::delegation_logger().warning("Delegation tool " + std::string(record_kind) +
                                      " missing 'agent_name'; skipping linkage");
  metadata.set("previous_step_ids", rt::make_list());
  metadata.set("agent_name_missing", true);
}

rt::Value DelegationToolManager::_get_parent_step_id(const rt::Value& tool_info) const {
  // The step set by delegate_to_agent for this very call comes first; the parent agent is asked
  // only when that is empty. The result may still be null, which the caller turns into an empty
  // list.
  rt::Value parent = DELEGATION_PARENT_STEP_ID_CVAR.get();
  if (!parent.truthy() && _can_lookup_parent_step()) parent = _lookup_parent_step_from_agent(tool_info);
  return parent;
}

bool DelegationToolManager::_can_lookup_parent_step() const {
  // An expired parent gives a null pointer and so false. The lock ends with this statement, which
  // is why the look-up locks and tests the parent again.
  return dynamic_cast<const agent::BaseLangGraphAgent*>(parent_agent.lock().get()) != nullptr;
}

// The parent's own stream running in this context keeps the step of each call it announced; the
// look-up goes by the record's top-level "id", which only a record that names one call carries.
rt::Value DelegationToolManager::_lookup_parent_step_from_agent(const rt::Value& tool_info) const {
  try {
    if (!agent::THREAD_ID_CVAR.get().truthy()) return {};
    const rt::Value id = tool_info.truthy() ? tool_info.get("id") : rt::Value();
    if (!id.truthy()) return {};
    auto parent = std::dynamic_pointer_cast<agent::BaseLangGraphAgent>(parent_agent.lock());
    if (!parent) return {};
    std::optional<std::string> step = parent->_find_tool_call_parent_step(id.str());
    return step ? rt::Value(*step) : rt::Value();
  } catch (...) {
    // The link is optional, so an ordinary error costs the record its parent step, not the
    // delegation; cancellation still passes on.
    const std::exception_ptr error = rt::current_ordinary_error();
    detail::delegation_logger().debug("Failed to look up parent step ID from parent agent: %s",
                                      rt::error_text(error));
    return {};
  }
}

// Unlike a forwarded call, a result gets no generated step_id: only its links are filled in.
A2AEvent DelegationToolManager::_forward_tool_result_event(const rt::Map& chunk) const {
  rt::Value tool_info = mapping_field(chunk, "tool_info", false);
  const std::string tool_name = tool_info.get("name", rt::Value("unknown_tool")).str();
  rt::Value metadata = mapping_field(chunk, "metadata", true);
  rt::Map& fields = metadata.as_map();
  const rt::Value agent_name = fields.get("agent_name");
  if (agent_name.truthy()) {
    rt::Value start;
    if (std::shared_ptr<SubAgentStartSteps> steps = DELEGATION_SUB_START_STEP_CVAR.get()) {
      const std::string name = agent_name.str();
      const rt::Value id = tool_info.get("id");
      // Say one sub-agent announces call c1 at step A, then c2 at step B. A result with id c1
      // links to A, and one without an id links to B, the latest. An id that was not recorded gets
      // no link, since falling back to the latest step could tie it to another call.
      if (id.truthy()) {
        auto found = steps->by_call.find({name, id.str()});
        if (found != steps->by_call.end()) start = found->second;
      } else if (auto found = steps->latest.find(name); found != steps->latest.end()) {
        start = found->second;
      }
    }
    fields.set("previous_step_ids", start.truthy() ? rt::Value::list({start}) : rt::make_list());
  } else {
    _handle_missing_agent_name(fields, "result");
  }
  return forwarded_record(A2AStreamEventType::TOOL_RESULT, "Processing with tools: " + tool_name,
                          std::move(metadata), std::move(tool_info), chunk);
}

// The record type and agent name do not affect the id; both parameters are unnamed.
std::string DelegationToolManager::_generate_delegation_step_id(A2AStreamEventType, const rt::Value&,
                                                                const rt::Value& tool_info) {
  try {
    return _generate_delegation_tool_call_step_id(tool_info, get_next_step_number());
  } catch (...) {
    rt::current_ordinary_error();
    // Eight random hex digits stand in for the counter, so a record still gets an id when the
    // normal form cannot be built.
    return "delegate_" + rt::Uuid::random4().hex().substr(0, 8);
  }
}

// With counter 7, no calls give "delegate_call_007" and a single "search" gives "sear_call_007".
// For "search" and "fetch" the prefixes join to "searfetc", which is cut to six, giving
// "searfe_parent_007".
std::string DelegationToolManager::_generate_delegation_tool_call_step_id(const rt::Value& tool_info,
                                                                          int64_t counter) {
  const rt::List& calls = tool_calls_of(tool_info);
  auto prefix_of = [](const rt::Value& call) {
    return _extract_delegation_tool_name_prefix(call.get("name", rt::Value("unknown")).str());
  };
  if (calls.empty()) return "delegate_call_" + padded(counter);
  if (calls.size() == 1) return prefix_of(calls[0]) + "_call_" + padded(counter);
  std::string joined;
  for (const rt::Value& call : calls) joined += prefix_of(call);
  return std::string(rt::utf8::truncate(joined, 6)) + "_parent_" + padded(counter);
}

std::string DelegationToolManager::_extract_delegation_tool_name_prefix(const std::string& tool_name) {
  // Searching back from position 0 tests only the start of the name. A tool without the delegation
  // prefix keeps its case and its first four characters.
  if (tool_name.rfind(DELEGATION_TOOL_PREFIX, 0) != 0) return std::string(rt::utf8::truncate(tool_name, 4));
  std::string_view rest = std::string_view(tool_name).substr(DELEGATION_TOOL_PREFIX.size());
  constexpr std::string_view suffix = "Agent";
  // After the delegation prefix, "ResearchAgent" loses its ending, becomes "research" and is cut
  // to "rese".
  if (rest.size() >= suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix)
    rest.remove_suffix(suffix.size());
  // Lower-casing comes before the cut, so the limit holds even for letters whose lower-case form
  // has a different length.
  return std::string(rt::utf8::truncate(rt::unicode::to_lower(rest), 4));
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
