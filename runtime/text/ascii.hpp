// ASCII-only text helpers, for the syntax of numbers and keywords, where Unicode's rules do not
// apply.
#pragma once

#include <cstddef>
#include <string_view>

namespace ornil::rt::ascii {

// The text without the ASCII blanks (space, \t, \n, \r, \f, \v) at either end.
inline std::string_view strip_blanks(std::string_view text) noexcept {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Whether `text` is `lower_word` but for the case of its ASCII letters; `lower_word` is in lower
// case.
inline bool equals_word(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

}  // namespace ornil::rt::ascii
