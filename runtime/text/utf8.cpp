/*
 * Decodes, encodes, checks and cuts UTF-8 without keeping state between calls. The functions that
 * read text all rest on scan(), a strict decoder that also names the fault it met. validate()
 * turns that fault into an error message, while decode() reduces it to one replacement character
 * for one byte. Counting and cutting step through decode(), so length(), slice() and truncate()
 * agree on what one character is.
 */
#include "runtime/text/utf8.hpp"

#include <cstdio>

#include "runtime/value/errors.hpp"

namespace ornil::rt::utf8 {
namespace {

enum class Fault { None, InvalidStart, InvalidContinuation, EndOfData };

struct Scan {
  char32_t code_point;
  size_t size;  // bytes of the sequence, or of the faulty span
  Fault fault;
};

// One step of a strict decoder; on a fault, size is the span the host's message names.
Scan scan(std::string_view s, size_t pos) noexcept {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, Fault::None};
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    // Reached by a continuation byte without a lead, by 0xC0 and 0xC1, which could only begin
    // overlong forms, and by 0xF5 and above.
    return {kReplacement, 1, Fault::InvalidStart};
  }
  for (size_t k = 1; k < len; ++k) {
    // k is the number of bytes present: a text ending in E2 82 gives 2, so the message can name
    // both.
    if (pos + k >= s.size()) return {kReplacement, k, Fault::EndOfData};
    unsigned char c = byte(pos + k);
    // Only the second byte has a narrowed range; later ones may be anything from 0x80 to 0xBF.
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return {kReplacement, 1, Fault::InvalidContinuation};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len, Fault::None};
}

}  // namespace

Decoded decode(std::string_view text, size_t pos) noexcept {
  Scan r = scan(text, pos);
  // The size is 1 whatever span scan() reported, so reading resumes at the next byte and a cut-off
  // E2 82 counts as two characters.
  if (r.fault != Fault::None) return {kReplacement, 1, false};
  return {r.code_point, r.size, true};
}

void encode(char32_t cp, std::string& out) {
  // Must come before the length is chosen, so that a value with no UTF-8 form is written as the
  // replacement's three bytes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode(char32_t code_point) {
  std::string out;
  encode(code_point, out);
  return out;
}

bool is_valid(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size();) {
    Scan r = scan(text, i);
    if (r.fault != Fault::None) return false;
    i += r.size;
  }
  return true;
}

void validate(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Scan r = scan(text, i);
    if (r.fault == Fault::None) {
      i += r.size;
      continue;
    }
    const char* reason = r.fault == Fault::InvalidStart          ? "invalid start byte"
                         : r.fault == Fault::InvalidContinuation ? "invalid continuation byte"
                                                                 : "unexpected end of data";
    char buf[128];
    if (r.size == 1) {
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                    static_cast<unsigned char>(text[i]), i, reason);
    } else {
      // The range includes both ends: two bytes starting at 5 print as 5-6.
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", i,
                    i + r.size - 1, reason);
    }
    throw ValueError(buf);
  }
}

std::string replace_invalid(std::string_view text) {
  std::string out;
  // Only a starting size: each invalid byte grows to three, so the result may be longer than the
  // input.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Scan r = scan(text, i);
    if (r.fault == Fault::None) {
      out.append(text.substr(i, r.size));
      i += r.size;
    } else {
      encode(kReplacement, out);
      // Steps one byte, not r.size, to match decode(): the result has as many code points as
      // length() counts in the input.
      ++i;
    }
  }
  return out;
}

std::string excerpt(std::string_view text, size_t max_code_points, std::string_view cut_mark) {
  // Cutting comes first, so only the excerpt is converted, however large the text.
  const std::string_view kept = truncate(text, max_code_points);
  std::string out = replace_invalid(kept);
  // Compares the original bytes, since replacement may have made out longer than the text it came
  // from. The mark comes on top of max_code_points.
  if (kept.size() < text.size()) out.append(cut_mark);
  return out;
}

size_t length(std::string_view text) noexcept {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) i += decode(text, i).size;
  return n;
}

size_t byte_offset(std::string_view text, size_t index) noexcept {
  size_t i = 0;
  // Stops at the end of the text when index is larger, so callers may pass any count.
  for (; i < text.size() && index > 0; --index) i += decode(text, i).size;
  return i;
}

std::string_view slice(std::string_view text, size_t begin, size_t count) noexcept {
  size_t from = byte_offset(text, begin);
  // from is at most text.size(), so substr cannot throw in this noexcept function. For "aéb" with
  // begin 1 and count 1, rest is "éb" and its first two bytes are returned.
  std::string_view rest = text.substr(from);
  return rest.substr(0, byte_offset(rest, count));
}

std::string_view truncate(std::string_view text, size_t max_code_points) noexcept {
  return text.substr(0, byte_offset(text, max_code_points));
}

}  // namespace ornil::rt::utf8
