/*
 * Applies one sequence to both kinds of name: common_process looks up the settings of the kind,
 * fixes the first character, replaces what the kind disallows and cleans up. The two public
 * methods differ in the key they pass and in the length cut, which tool names alone receive.
 */
#include "ornil_agents/utils/name_preprocessor/google_name_preprocessor.hpp"

#include <string>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::name_preprocessor {

namespace {

namespace rt = ornil::rt;

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.name_preprocessor.google_name_preprocessor");
  return instance;
}

bool starts_with_letter_or_underscore(std::string_view name) {
  if (name.empty()) return false;
  rt::utf8::Decoded first = rt::utf8::decode(name, 0);
  return first.valid && (first.code_point == '_' || rt::unicode::is_letter(first.code_point));
}

const NameSettings& settings_for(std::string_view name_type) {
  for (const auto& [kind, settings] : GoogleNamePreprocessor::NAME_SETTINGS)
    if (kind == name_type) return settings;
  throw rt::KeyError(std::string(name_type));
}

}  // namespace

std::string GoogleNamePreprocessor::ensure_name_starts_with_letter_or_underscore(
    std::string_view prefix_fix, std::string_view name) const {
  if (starts_with_letter_or_underscore(name)) return std::string(name);
  // The same text for tool names: it is the provider's wording for both.
  logger().warning("Invalid agent name: %s. Agent name should start with a letter or an underscore.",
                   std::string(name));
  // The nested call ends at once for both table prefixes, as each starts with a letter. An empty
  // agent name becomes "Agent_" here, which the later clean-up shortens to "Agent".
  return ensure_name_starts_with_letter_or_underscore("_", prefix_fix) + std::string(name);
}

std::string GoogleNamePreprocessor::common_process(std::string_view name_type, std::string_view name) const {
  const NameSettings& settings = settings_for(name_type);
  // Fixing the raw name first matters: "$x" as a tool becomes "Tool_$x" and ends as "Tool_x",
  // whereas replacing first would give "_x" and no prefix.
  std::string fixed = ensure_name_starts_with_letter_or_underscore(settings.prefix_fix, name);
  return clean_up_name(regex_substitute(fixed, settings.regex, "_"));
}

std::string GoogleNamePreprocessor::sanitize_agent_name(std::string_view name) const {
  return common_process("agent", name);
}

std::string GoogleNamePreprocessor::sanitize_tool_name(std::string_view name) const {
  return std::string(rt::utf8::truncate(common_process("tool", name), CUT_OFF_INDEX));
}

}  // namespace ornil_agents::utils::name_preprocessor
