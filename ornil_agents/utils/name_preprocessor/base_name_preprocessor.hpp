// The common ground of the provider rules for tool and agent names.
//
// Names are UTF-8 text; every test, replacement and length counts code points. The rules need
// only three fixed patterns, which regex_substitute evaluates by scanning characters (Unicode
// categories from ICU) rather than through a regular-expression engine:
//
//   "[^a-zA-Z0-9_-]"  one character that is not an ASCII letter, ASCII digit, "_" or "-"
//   "\W"              one character that is not a word character: "_", a letter (Lu Ll Lt Lm Lo)
//                     or a numeric character of any script; combining marks are not word characters
//   "_{2,}"           a run of two or more "_"
#pragma once

#include <string>
#include <string_view>

namespace ornil_agents::utils::name_preprocessor {

inline constexpr std::string_view TOOL_NAME_CHAR_PATTERN = "[^a-zA-Z0-9_-]";
inline constexpr std::string_view NON_WORD_CHAR_PATTERN = "\\W";
inline constexpr std::string_view UNDERSCORE_RUN_PATTERN = "_{2,}";

class BaseNamePreprocessor {
 public:
  virtual ~BaseNamePreprocessor() = default;

  // Every non-overlapping match of `regex` (one of the three patterns above), left to right,
  // replaced by `replacement` taken literally. ValueError for any other pattern.
  virtual std::string regex_substitute(std::string_view name, std::string_view regex,
                                       std::string_view replacement) const;
  // Runs of "_" become one, trailing "_" go, and nothing left gives "_".
  virtual std::string clean_up_name(std::string_view name) const;

  // Every preprocessor supplies both; the base bodies raise NotImplementedError with no message.
  virtual std::string sanitize_agent_name(std::string_view name) const = 0;
  virtual std::string sanitize_tool_name(std::string_view name) const = 0;
};

}  // namespace ornil_agents::utils::name_preprocessor
