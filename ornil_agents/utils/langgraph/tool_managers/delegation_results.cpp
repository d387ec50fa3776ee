// What a delegation returns to the parent's tool node: the sub-agent's answer behind its name, as
// text, or as a graph Command whose update also carries the artifacts, the filtered metadata, the
// token usage and the references the sub-agent produced.
#include <string>

#include "ornil_agents/agent/detail/masked_keys.hpp"
#include "ornil_agents/agent/hitl/preview_redaction.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_logger.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/detail/tool_manager_helpers.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "platform/graph/command.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
namespace lg = ornil::lg;

namespace {

// rfind with position 0 can match only at the start, so this is a starts-with test:
// "langgraph_node" matches, while "my_langgraph_node" and "Langgraph_node" do not.
bool has_internal_prefix(const std::string& key) {
  for (std::string_view prefix : METADATA_INTERNAL_PREFIXES)
    if (key.rfind(prefix, 0) == 0) return true;
  return false;
}

// Compares the whole key, unlike the prefix test: "step_id" is internal, "step_id_2" is not. Two
// of these keys, "step_id" and "previous_step_ids", are put back after filtering by
// _extract_metadata_from_agent_response.
bool is_internal_key(const std::string& key) {
  for (std::string_view internal : METADATA_INTERNAL_KEYS)
    if (key == internal) return true;
  return false;
}

// The answer alone, when the result could not be formed: never the whole run (its final state can
// be a whole conversation and hold the caller's metadata).
std::string fallback_text(const std::string& agent_name, const rt::Value& result) {
  // From a map only "output" is taken; any other value is itself the answer.
  const rt::Value output = result.is_map() ? result.get("output") : result;
  return "[" + agent_name + "] " + output.str();
}

}  // namespace

// Pulls the extras out of the run result and picks the return form: plain text when there are
// none, a Command whose update also holds the text when there is at least one. Extraction, logging
// and building all sit inside the try, so an error in one malformed part costs the extras but
// still gives the parent the answer through fallback_text.
rt::Value DelegationToolManager::_handle_delegation_response_with_extras(const std::string& agent_name,
                                                                         const rt::Value& result) const {
  auto& log = detail::delegation_logger();
  try {
    auto [text_response, artifacts] = extract_artifacts_from_agent_response(result);
    const rt::Value metadata_update = _extract_metadata_from_agent_response(result);
    const rt::Value token_usage = extract_token_usage_from_agent_response(result);
    const rt::Value references = extract_references_from_agent_response(result);

    if (artifacts.truthy())
      log.info("DelegationToolManager: Agent '%s' responded with %d artifacts", agent_name,
               static_cast<int64_t>(artifacts.as_list().size()));
    if (metadata_update.truthy()) {
      // The sub-agent's metadata carries its caller's run metadata, tool configuration included:
      // the line names the keys, and the values show only at debug, redacted.
      log.info("DelegationToolManager: Agent '%s' responded with metadata updates: %s", agent_name,
               agent::detail::masked_keys(metadata_update.as_map()));
      // The redacted value and its text are built before the logger is called, so the level test
      // spares that work when debug is off.
      if (log.is_enabled_for(rt::logging::DEBUG))
        log.debug("DelegationToolManager: Agent '%s' metadata update values: %s", agent_name,
                  agent::hitl::redacted_for_preview(metadata_update).str());
    }
    if (token_usage.truthy())
      log.info("DelegationToolManager: Agent '%s' responded with token usage: %s", agent_name,
               token_usage.str());
    if (references.truthy())
      log.info("DelegationToolManager: Agent '%s' responded with %d references", agent_name,
               static_cast<int64_t>(references.as_list().size()));

    if (!_has_response_extras(artifacts, metadata_update, token_usage, references))
      return rt::Value("[" + agent_name + "] " + text_response);
    rt::Map update = _build_response_update_dict(agent_name, text_response, artifacts, metadata_update,
                                                 token_usage, references);
    return rt::Value(std::make_shared<lg::Command>(rt::Value(std::move(update))));
  } catch (...) {
    // Reads the exception now being handled, so it has to be called inside the catch block.
    const std::exception_ptr error = rt::current_ordinary_error();
    log.warning("DelegationToolManager: Error formatting delegation response from '%s': %s", agent_name,
                rt::error_text(error));
    return rt::Value(fallback_text(agent_name, result));
  }
}

// Uses the same truthiness tests as _build_response_update_dict, so a Command never carries the
// answer alone. A new kind of extra has to be added in both places, or it would be dropped
// whenever it came by itself.
bool DelegationToolManager::_has_response_extras(const rt::Value& artifacts, const rt::Value& metadata_update,
                                                 const rt::Value& token_usage, const rt::Value& references) {
  return artifacts.truthy() || metadata_update.truthy() || token_usage.truthy() || references.truthy();
}

// The answer is set in every case; an extra that is not truthy gets no key at all, rather than an
// empty value in the update.
rt::Map DelegationToolManager::_build_response_update_dict(
    const std::string& agent_name, const std::string& text_response, const rt::Value& artifacts,
    const rt::Value& metadata_update, const rt::Value& token_usage, const rt::Value& references) {
  rt::Map update{{std::string(RESULT_KEY), rt::Value("[" + agent_name + "] " + text_response)}};
  if (artifacts.truthy()) update.set(std::string(ARTIFACTS_KEY), artifacts);
  if (metadata_update.truthy()) update.set(std::string(METADATA_KEY), metadata_update);
  if (token_usage.truthy()) update.set(std::string(USAGE_METADATA_KEY), token_usage);
  if (references.truthy()) update.set(detail::references_key(), references);
  return update;
}

// Walks from the result to "full_final_state" to "metadata" and gives null at the first that is no
// map. A missing "full_final_state" is read as an empty map and so ends at the metadata test.
// Example: {"city": "Paris", "langgraph_node": "n", "agent_name": "w", "step_id": "s1"} comes out
// as {"city": "Paris", "step_id": "s1"}.
rt::Value DelegationToolManager::_extract_metadata_from_agent_response(const rt::Value& result) {
  if (!result.is_map()) return {};
  const rt::Value state = result.get("full_final_state", rt::make_map());
  if (!state.is_map()) return {};
  const rt::Value metadata = state.get("metadata");
  if (!metadata.is_map()) return {};
  rt::Map filtered = _filter_metadata(metadata.as_map());
  const rt::Value previous = metadata.get("previous_step_ids");
  // The filter drops both step keys, so they are restored from the unfiltered map, and only with a
  // usable value: a non-empty list here, a truthy id below. The list goes in as a copy.
  if (previous.is_list() && !previous.as_list().empty()) filtered.set("previous_step_ids", previous.copy());
  const rt::Value step_id = metadata.get("step_id");
  if (step_id.truthy()) filtered.setdefault("step_id", step_id);
  return rt::Value(std::move(filtered));
}

// Tests top-level keys only: an internal key inside a nested map stays with its value. The input
// map is left unchanged.
rt::Map DelegationToolManager::_filter_metadata(const rt::Map& metadata) {
  rt::Map filtered;
  for (const auto& [key, value] : metadata)
    if (!has_internal_prefix(key) && !is_internal_key(key)) filtered.set(key, value);
  return filtered;
}

std::string DelegationToolManager::_handle_delegation_error(const std::string& agent_name,
                                                            const std::exception_ptr& exception) {
  // Formed once, so that the log line and the text returned to the parent show the same error.
  const std::string error = rt::error_text(exception);
  detail::delegation_logger().log(rt::logging::ERROR,
                                  rt::Value("DelegationToolManager: Error delegating to '%s': %s"),
                                  {rt::Value(agent_name), rt::Value(error)}, {.exc_info = exception});
  return "Error calling agent " + agent_name + ": " + error;
}

// Gives a streamed final record the shape the extraction reads: the answer under "output", the
// extras under "full_final_state", where _extract_metadata_from_agent_response looks for the
// metadata. A record that is no map becomes the answer as text, with empty extras.
rt::Map DelegationToolManager::_format_final_chunk_sub_agent_output(const rt::Value& final_result) {
  // These keys are both the defaults and the list of what is copied from the record below; a
  // record key not named here does not reach the final state.
  rt::Map state{{"artifacts", rt::make_list()},
                {"references", rt::make_list()},
                {"metadata", rt::make_map()},
                {"total_usage", rt::make_map()}};
  rt::Map result{{"output", rt::Value("")}, {"full_final_state", rt::make_map()}};
  if (!final_result.is_map()) {
    result.set("output", rt::Value(final_result.str()));
    result.set("full_final_state", rt::Value(std::move(state)));
    return result;
  }
  const rt::Map& chunk = final_result.as_map();
  const rt::Value* content = chunk.find("content");
  // Decided by presence, not truthiness: an empty "content" stays an empty answer, and only a
  // record without the key is shown whole as text.
  result.set("output", content ? *content : rt::Value(final_result.str()));
  for (auto& [key, value] : state)
    if (const rt::Value* given = chunk.find(key)) value = *given;
  result.set("full_final_state", rt::Value(std::move(state)));
  // The step link: a non-empty metadata value that is no mapping leaves it empty.
  const rt::Value metadata = chunk.get("metadata");
  // Turns the sub-agent's last step into a link: a "step_id" of "s7" becomes {"previous_step_ids":
  // ["s7"]}. A map without a truthy "step_id" adds no "metadata" key. The record's own metadata
  // still travels in "full_final_state".
  if (metadata.is_map()) {
    const rt::Value step_id = metadata.get("step_id");
    if (step_id.truthy())
      result.set("metadata", rt::Value::map({{"previous_step_ids", rt::Value::list({step_id})}}));
  } else if (metadata.truthy()) {
    result.set("metadata", rt::make_map());
  }
  return result;
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
