// Google's rules. Tool names: ASCII letters, digits, "_" and "-", starting with a letter or "_",
// at most 63 characters (the provider refuses 64). Agent names: word characters of any script,
// starting with a letter or "_", any length. A name that starts otherwise gets "Tool_" or "Agent_"
// in front, with a warning.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "ornil_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

namespace ornil_agents::utils::name_preprocessor {

struct NameSettings {
  std::string_view prefix_fix;  // put before a name whose first character is not allowed
  std::string_view regex;       // one character that must be replaced by "_"
};

class GoogleNamePreprocessor : public BaseNamePreprocessor {
 public:
  static constexpr std::array<std::pair<std::string_view, NameSettings>, 2> NAME_SETTINGS = {{
      {"tool", {"Tool_", TOOL_NAME_CHAR_PATTERN}},
      {"agent", {"Agent_", NON_WORD_CHAR_PATTERN}},
  }};
  // Applied to tool names only; the cut comes last and counts the prefix.
  static constexpr size_t CUT_OFF_INDEX = 63;

  std::string sanitize_agent_name(std::string_view name) const override;
  std::string sanitize_tool_name(std::string_view name) const override;

 protected:
  // The name unchanged when it starts with a letter (of any script) or "_"; otherwise, with a
  // warning, the prefix (itself put through this fix with "_") followed by the whole name.
  std::string ensure_name_starts_with_letter_or_underscore(std::string_view prefix_fix,
                                                           std::string_view name) const;
  // The first-character fix on the raw name, then the kind's replacement, then the clean-up.
  // KeyError for a kind other than "tool" or "agent".
  std::string common_process(std::string_view name_type, std::string_view name) const;
};

}  // namespace ornil_agents::utils::name_preprocessor
