/*
 * Makes readable step ids from an event's type, its tool names and a running step number. The
 * entry point draws the number and hands tool calls and tool results to their own builders, which
 * shorten the tool names to prefixes and ask the delegation checks whether to label the step as
 * agent or tool. The builders may raise on malformed tool info; the entry point catches that and
 * falls back to a random id, so callers using them directly must handle the errors themselves.
 */
#include "ornil_agents/agent/a2a_step_id.hpp"

#include <algorithm>
#include <cstdio>

#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/metadata_step_counter.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/enums.hpp"

namespace ornil_agents::agent {
namespace rt = ornil::rt;
using schema::A2AStreamEventType;

namespace {

rt::logging::Logger& step_id_logger() {
  static auto& log = rt::logging::get_logger("ornil_agents.agent.a2a_step_id");
  return log;
}

// At least three digits, zero-padded; larger numbers in full.
std::string step_number(std::int64_t n) {
  // 7 gives "007" and 1234 gives "1234"; 32 bytes are enough for any 64-bit number with its sign.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%03lld", static_cast<long long>(n));
  return buffer;
}

std::string prefix_or_unknown(const rt::Value& call) {
  // The name is read before anything checks the call: a call that is no mapping raises here.
  rt::Value name = call.as_map().get("name", "");
  std::string prefix = extract_tool_name_prefix(name.as_text());
  return prefix.empty() ? "unkn" : prefix;
}

// Tool names come from the model's calls: prefixes are cut by characters, never inside one.
std::string first_characters(std::string_view text, std::size_t count) {
  return std::string(rt::utf8::truncate(text, count));
}

// Compares a whole part, case included: "tool" is ignored, "Tool" and "tools" are not.
bool is_ignored_name_part(std::string_view part) {
  return part == "tool" || part == "generator" || part == "calculator" || part == "forecast";
}

}  // namespace

std::string generate_meaningful_step_id(const rt::Value& event_type, const rt::Value& tool_info) {
  try {
    // Drawn before the tool info is looked at, so an event that ends up with the fallback id has
    // still used a number.
    const std::int64_t counter = utils::get_next_step_number();
    if (auto member = rt::enum_cast<A2AStreamEventType>(event_type)) {
      switch (*member) {
        case A2AStreamEventType::TOOL_CALL: return generate_tool_call_step_id(tool_info, counter);
        case A2AStreamEventType::TOOL_RESULT: return generate_tool_result_step_id(tool_info, counter);
        case A2AStreamEventType::FINAL_RESPONSE: return "final_" + step_number(counter);
        case A2AStreamEventType::CONTENT_CHUNK: return "content_" + step_number(counter);
        default: return std::string(rt::to_string(*member)) + "_" + step_number(counter);
      }
    }
    // Another enumeration's member shows its value; any other value its text form.
    const std::string text =
        event_type.is_enum() ? std::string(event_type.as_enum().value) : event_type.str();
    return text + "_" + step_number(counter);
  } catch (...) {
    // Reached on any error above, such as a tool call that is not a mapping. The id then carries
    // eight random hex digits and no step number.
    return "stp_" + rt::Uuid::random4().hex().substr(0, 8);
  }
}

std::string generate_tool_call_step_id(const rt::Value& tool_info, std::int64_t counter) {
  if (!tool_info.truthy()) return "tool_start_" + step_number(counter);
  const rt::Value calls = tool_info.as_map().get("tool_calls");
  if (!calls.truthy()) return "tool_start_" + step_number(counter);

  // Both vectors hold one item per call, in the same order. The prefixes come first, so a call
  // that is not a mapping raises here before the delegation check could log it and carry on.
  std::vector<std::string> prefixes;
  for (const auto& call : calls.as_list()) prefixes.push_back(prefix_or_unknown(call));
  const std::vector<bool> delegations = get_delegation_info_from_tool_calls(calls);

  // A single call to "get_weather" that is no delegation, at step 7, gives "tool_get_start_007".
  if (prefixes.size() == 1)
    return std::string(delegations.at(0) ? "agent" : "tool") + "_" + prefixes[0] + "_start_" +
           step_number(counter);

  std::string combined;
  for (const auto& prefix : prefixes) combined += prefix;
  combined = first_characters(rt::unicode::strip(combined), 6);
  if (combined.empty()) combined = "multi";
  const bool all = std::all_of(delegations.begin(), delegations.end(), [](bool d) { return d; });
  const bool any = std::any_of(delegations.begin(), delegations.end(), [](bool d) { return d; });
  const char* group = all ? "agent" : any ? "mixed" : "tool";
  return std::string(group) + "_" + combined + "_parent_" + step_number(counter);
}

std::string generate_tool_result_step_id(const rt::Value& tool_info, std::int64_t counter) {
  if (!tool_info.truthy()) return "tool_done_" + step_number(counter);
  // Raises for tool info that is not a mapping, so the delegation check after it sees only
  // mappings here.
  const std::string prefix = prefix_or_unknown(tool_info);
  const char* category = is_delegation_tool_from_info(tool_info) ? "agent" : "tool";
  return std::string(category) + "_" + prefix + "_done_" + step_number(counter);
}

std::string extract_tool_name_prefix(std::string_view tool_name) {
  if (tool_name.starts_with(DELEGATION_TOOL_PREFIX)) {
    std::string_view rest = tool_name.substr(DELEGATION_TOOL_PREFIX.size());
    // Removed before lower-casing, because the suffix match is case-sensitive: a rest of
    // "WeatherAgent" becomes "weat". A rest of just "Agent" becomes empty, which the id builders
    // show as "unkn".
    if (rest.ends_with("Agent")) rest.remove_suffix(5);
    return first_characters(rt::unicode::to_lower(rest), 4);
  }
  // Without an underscore the name is cut as it is, keeping its case: "Weather" gives "Weat".
  if (tool_name.find('_') == std::string_view::npos) return first_characters(tool_name, 4);

  std::vector<std::string_view> parts;
  // Splits on each underscore and keeps empty parts, so "tool_" yields "tool" and an empty part.
  for (std::size_t start = 0;;) {
    const std::size_t end = tool_name.find('_', start);
    parts.push_back(tool_name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (auto part : parts) {
    // An empty part stands where a name part would, and gives the empty prefix.
    if (part.empty()) return {};
    if (!is_ignored_name_part(part)) return first_characters(part, 4);
  }
  // Reached when every part is ignored: "calculator_tool" falls back to its first part and gives
  // "calc".
  return first_characters(parts.front(), 4);
}

bool is_delegation_tool_name(const rt::Value& tool_name) {
  return tool_name.is_text() && tool_name.as_text().starts_with(DELEGATION_TOOL_PREFIX);
}

bool is_delegation_tool(const rt::Value& tool_instance) {
  if (!tool_instance.is_object()) return false;
  auto tool = tool_instance.object_as<ornil::lc::BaseTool>();
  // Without metadata there is no mark to read, so the tool counts as an ordinary one.
  if (!tool || !tool->metadata || tool->metadata->empty()) return false;
  return tool->metadata->get("is_delegation_tool").truthy();
}

bool is_delegation_tool_from_info(const rt::Value& tool_info) {
  if (!tool_info.is_map()) {
    step_id_logger().warning("Unexpected tool info payload type: %s", tool_info.type_name());
    return false;
  }
  const rt::Map& info = tool_info.as_map();
  const rt::Value instance = info.get("tool_instance");
  // The mark on the instance can only confirm a delegation. An unmarked or absent instance still
  // leaves the decision to the name.
  if (!instance.is_null() && is_delegation_tool(instance)) return true;
  return is_delegation_tool_name(info.get("name", ""));
}

std::vector<bool> get_delegation_info_from_tool_calls(const rt::Value& tool_calls) {
  std::vector<bool> flags;
  if (!tool_calls.is_list()) return flags;
  for (const auto& call : tool_calls.as_list()) {
    if (!call.is_map()) {
      step_id_logger().warning("Unexpected tool call payload type: %s", call.type_name());
      // A malformed call still gets a flag, so that the flags stay aligned with the calls by
      // index.
      flags.push_back(false);
    } else {
      flags.push_back(is_delegation_tool_from_info(call));
    }
  }
  return flags;
}

}  // namespace ornil_agents::agent
