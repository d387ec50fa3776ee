// Unicode case mapping, character classes and whitespace with the host language's definitions
// (its str methods and its regular expressions' \w), on UTF-8 text, through ICU.
//
// Invalid UTF-8 follows utf8.hpp: each invalid byte is one U+FFFD. Functions returning new text
// write U+FFFD for it; cutting functions (strip, split) keep the byte; it is never whitespace, a
// letter or cased.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ornil::rt::unicode {

// Full case mapping: one character may become several ("ß" upper-cases to "SS"); a final sigma
// lower-cases to "ς".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The first character in title case, the rest in lower case ("ǆemal" -> "ǅemal", "ßa" -> "Ssa").
std::string capitalize(std::string_view text);
// str.title: each character that follows a cased character in lower case, every other one in title
// case, one code point at a time ("new YORK" -> "New York", "they're" -> "They'Re", "ǆ" -> "ǅ");
// a capital sigma lower-cased at the end of a word becomes "ς".
std::string title(std::string_view text);

// str.isupper / str.islower: at least one cased character, and no character of the other case
// (a title-case letter fails both).
bool is_upper(std::string_view text);
bool is_lower(std::string_view text);

// Character classes of one code point.
bool is_letter(char32_t c);   // general category Lu, Ll, Lt, Lm or Lo (str.isalpha)
bool is_decimal(char32_t c);  // a decimal digit, Nd (str.isdecimal)
bool is_digit(char32_t c);    // decimal or other digit such as "²" (str.isdigit)
bool is_numeric(char32_t c);  // any numeric character, "½" and "五" too (str.isnumeric)
bool is_alnum(char32_t c);    // letter or numeric (str.isalnum)
bool is_word(char32_t c);     // \w of the host's regular expressions: alnum or '_'
// The host's whitespace: bidirectional class WS, B or S, or category Zs. Holds U+001C-U+001F,
// U+0085 and U+00A0 as well as the ASCII ones; not U+200B or U+180E.
bool is_space(char32_t c);

// str.isspace: not empty and only whitespace.
bool is_space(std::string_view text);

// str.strip() / lstrip() / rstrip() with no argument: cut whitespace off the ends.
std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);

// str.split() with no argument: the runs of non-whitespace, without empty parts.
std::vector<std::string> split(std::string_view text);

}  // namespace ornil::rt::unicode
