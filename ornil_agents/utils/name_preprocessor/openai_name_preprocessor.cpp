/*
 * Passes agent names through unchanged and reduces tool names to the allowed characters, without
 * adding a prefix.
 */
#include "ornil_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"

#include <string>

#include "runtime/text/utf8.hpp"

namespace ornil_agents::utils::name_preprocessor {

std::string OpenAINamePreprocessor::sanitize_agent_name(std::string_view name) const {
  return std::string(name);
}

std::string OpenAINamePreprocessor::sanitize_tool_name(std::string_view name) const {
  std::string cleaned = clean_up_name(regex_substitute(name, TOOL_NAME_CHAR_PATTERN, "_"));
  // The text is pure ASCII by now, so 64 characters are 64 bytes.
  return std::string(ornil::rt::utf8::truncate(cleaned, CUT_OFF_INDEX));
}

}  // namespace ornil_agents::utils::name_preprocessor
