/*
 * Evaluates the three fixed name patterns with hand-written scanners and tidies the result for the
 * provider classes. regex_substitute picks a scanner by comparing the pattern's text, and
 * clean_up_name goes back through that virtual call, so an override of regex_substitute changes
 * the clean-up too. No state is kept between calls.
 */
#include "ornil_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::name_preprocessor {

namespace {

namespace rt = ornil::rt;

bool allowed_in_tool_name(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Replaces each code point for which `matches` holds.
template <class Pred>
std::string replace_chars(std::string_view name, std::string_view replacement, Pred matches) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    rt::utf8::Decoded d = rt::utf8::decode(name, i);
    // An invalid byte stands for U+FFFD, which no pattern allows.
    if (d.valid && !matches(d.code_point))
      out.append(name.substr(i, d.size));
    else
      out.append(replacement);
    // Advancing by the decoded size gives one replacement per character, not per byte: under the
    // tool pattern "é" takes two bytes and becomes a single "_".
    i += d.size;
  }
  return out;
}

// Comparing bytes is enough here, because in UTF-8 the byte of "_" never occurs inside a
// multi-byte character.
std::string replace_underscore_runs(std::string_view name, std::string_view replacement) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t run = 0;
    while (i + run < name.size() && name[i + run] == '_') ++run;
    if (run >= 2) {
      out.append(replacement);
      i += run;
    } else if (run == 1) {
      out += '_';
      ++i;
    } else {
      out += name[i++];
    }
  }
  return out;
}

}  // namespace

std::string BaseNamePreprocessor::regex_substitute(std::string_view name, std::string_view regex,
                                                   std::string_view replacement) const {
  if (regex == TOOL_NAME_CHAR_PATTERN)
    return replace_chars(name, replacement, [](char32_t c) { return !allowed_in_tool_name(c); });
  if (regex == NON_WORD_CHAR_PATTERN)
    return replace_chars(name, replacement, [](char32_t c) { return !rt::unicode::is_word(c); });
  if (regex == UNDERSCORE_RUN_PATTERN) return replace_underscore_runs(name, replacement);
  throw rt::ValueError("unsupported name pattern: " + std::string(regex));
}

std::string BaseNamePreprocessor::clean_up_name(std::string_view name) const {
  std::string cleaned = regex_substitute(name, UNDERSCORE_RUN_PATTERN, "_");
  while (!cleaned.empty() && cleaned.back() == '_') cleaned.pop_back();
  // "___" collapses to "_", loses that as a trailing underscore and comes back as "_", so the
  // result is never empty.
  if (cleaned.empty()) return "_";
  return cleaned;
}

std::string BaseNamePreprocessor::sanitize_agent_name(std::string_view) const {
  throw rt::NotImplementedError("");
}
std::string BaseNamePreprocessor::sanitize_tool_name(std::string_view) const {
  throw rt::NotImplementedError("");
}

}  // namespace ornil_agents::utils::name_preprocessor
