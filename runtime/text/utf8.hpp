// UTF-8 text measured and cut in code points, as the host language counts characters.
//
// Policy for invalid UTF-8: validate() reports the first fault the way the host's strict decoder
// does. Every other function treats each byte that does not start a well-formed sequence (overlong
// forms, encoded surrogates and values past U+10FFFF included) as one unit standing for U+FFFD:
// it counts as one code point, decode() returns U+FFFD for it, and cutting functions keep the byte
// itself, so slicing never changes bytes it returns. Functions that build new text from code points
// (case mapping in unicode.hpp) write U+FFFD in its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ornil::rt::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t code_point;  // kReplacement when !valid
  size_t size;          // bytes consumed: 1 to 4, always 1 when !valid
  bool valid;
};

// The code point starting at byte `pos` (pos < text.size()).
Decoded decode(std::string_view text, size_t pos) noexcept;

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF append U+FFFD.
void encode(char32_t code_point, std::string& out);
std::string encode(char32_t code_point);

bool is_valid(std::string_view text) noexcept;
// Raises ValueError with the host decoder's message, e.g. "'utf-8' codec can't decode byte 0xff in
// position 0: invalid start byte".
void validate(std::string_view text);
// The text with each invalid byte replaced by U+FFFD: valid UTF-8 made from bytes a peer sent,
// before they go into an error text or a message. Valid text comes back as it is.
std::string replace_invalid(std::string_view text);
// A peer's text as an error text or a log line may quote it (a reply, a body, tool arguments, JSON
// that did not parse): enough to recognise it, never a whole payload. Its first `max_code_points`
// characters, made valid, then `cut_mark` when something was cut off. Every error text that quotes
// a peer's payload quotes it this way.
inline constexpr size_t kExcerptLength = 200;
inline constexpr std::string_view kExcerptCut = "...";
std::string excerpt(std::string_view text, size_t max_code_points = kExcerptLength,
                    std::string_view cut_mark = kExcerptCut);

// Number of code points.
size_t length(std::string_view text) noexcept;

// Byte offset of code point `index`; text.size() when index is at or past the end.
size_t byte_offset(std::string_view text, size_t index) noexcept;

// `count` code points starting at code point `begin`, clamped to the text (text[begin:begin+count]).
std::string_view slice(std::string_view text, size_t begin, size_t count) noexcept;
// The first `max_code_points` code points; the whole text when it is no longer than that.
std::string_view truncate(std::string_view text, size_t max_code_points) noexcept;

}  // namespace ornil::rt::utf8
