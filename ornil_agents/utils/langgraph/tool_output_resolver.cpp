// Tool output references in a tool call's arguments: the syntax check and the walk that replaces
// each reference by the data it names.
#include <utility>

#include "ornil_agents/utils/langgraph/detail/tool_output_logger.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"

namespace ornil_agents::utils::langgraph {

namespace rt = ornil::rt;

namespace {

std::string reference_error_text(const std::string& message, const std::optional<std::string>& reference,
                                 const std::optional<std::string>& call_id, const rt::Map& details) {
  std::string text = message;
  if (reference && !reference->empty()) text += " | Reference: " + *reference;
  if (call_id && !call_id->empty()) text += " | Call ID: " + *call_id;
  if (!details.empty()) text += " | Details: " + rt::Value(details).repr();
  return text;
}

}  // namespace

// The base class is initialised before the members, so the full text is built while the parameters
// still hold their values; the moves into the members come after that.
ToolReferenceError::ToolReferenceError(std::string message, std::optional<std::string> reference,
                                       std::optional<std::string> call_id, rt::Map details)
    : rt::Error(message, reference_error_text(message, reference, call_id, details), nullptr),
      reference(std::move(reference)),
      call_id(std::move(call_id)),
      details(std::move(details)) {}

// Takes the whole text or nothing: "$tool_output.call_1" gives "call_1", while "$tool_output."
// leaves an empty id and "$tool_output.call_1 rows" an id with a blank, both refused.
std::optional<std::string> match_tool_output_reference(std::string_view text) {
  if (!text.starts_with(TOOL_OUTPUT_REFERENCE_PREFIX)) return std::nullopt;
  std::string_view id = text.substr(TOOL_OUTPUT_REFERENCE_PREFIX.size());
  // With two line feeds at the end, one stays in the id and the text is refused.
  if (id.ends_with('\n')) id.remove_suffix(1);  // one final line feed is allowed, as a "$" anchor does
  if (!is_reference_id(id)) return std::nullopt;
  return std::string(id);
}

// Recurses with _resolve_value, which comes back here for nested mappings. Results gather in a new
// map, so an error thrown midway discards a partial copy only.
rt::Map ToolReferenceResolver::resolve_references(const rt::Map& args, ToolOutputManager& manager,
                                                  const std::optional<std::string>& thread_id) const {
  rt::Map resolved;
  for (const auto& [key, value] : args) resolved.set(key, _resolve_value(value, manager, thread_id));
  return resolved;
}

rt::Value ToolReferenceResolver::_resolve_value(const rt::Value& value, ToolOutputManager& manager,
                                                const std::optional<std::string>& thread_id) const {
  // The prefix alone marks a text as a reference, and from then on a malformed one is an error:
  // "$tool_output.a b" throws, whereas "see $tool_output.a" reaches the last return unchanged.
  if (value.is_text() && value.as_text().starts_with(TOOL_OUTPUT_REFERENCE_PREFIX)) {
    detail::tool_output_logger().debug("Resolved reference %s", value.as_text());
    return _resolve_single_reference(value.as_text(), manager, thread_id);
  }
  if (value.is_map()) return rt::Value(resolve_references(value.as_map(), manager, thread_id));
  if (value.is_list()) return rt::Value(_resolve_list(value.as_list(), manager, thread_id));
  return value;
}

// Each item yields exactly one item, so positions hold. A reference to a stored list is nested,
// not spliced in: with [1, 2] stored under "a", ["$tool_output.a", 3] becomes [[1, 2], 3].
rt::List ToolReferenceResolver::_resolve_list(const rt::List& items, ToolOutputManager& manager,
                                              const std::optional<std::string>& thread_id) const {
  rt::List resolved;
  resolved.reserve(items.size());
  for (const rt::Value& item : items) resolved.push_back(_resolve_value(item, manager, thread_id));
  return resolved;
}

rt::Value ToolReferenceResolver::_resolve_single_reference(
    const std::string& reference, ToolOutputManager& manager,
    const std::optional<std::string>& thread_id) const {
  std::optional<std::string> call_id = match_tool_output_reference(reference);
  if (!call_id)
    throw ToolReferenceError("Invalid reference format: " + reference + ". Expected: $tool_output.<call_id>",
                             reference);
  // A missing thread is looked up as the empty thread id. Data that cannot be read also comes back
  // as none, so it ends in the same "not found" error as an unknown id.
  std::optional<ToolOutput> output = manager.get_referenced_output(*call_id, thread_id.value_or(""));
  if (!output) {
    std::string message = "Tool output not found for call ID: " + *call_id;
    if (thread_id && !thread_id->empty()) message += " in thread " + *thread_id;
    throw ToolReferenceError(std::move(message), reference, call_id);
  }
  return output->data;
}

}  // namespace ornil_agents::utils::langgraph
