/*
 * Writes texts, bytes and doubles in a printable form, rounds doubles in decimal, and parses
 * doubles out of text. The two quoting functions choose quotes alike and share append_hex, but
 * repr_text walks code points while repr_bytes walks single bytes. Rounding works on decimal
 * digits: round_digits formats to n places or, for a negative n, hands over to
 * round_to_power_of_ten, and both read their digits back through read_decimal.
 */
#include "runtime/value/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <unicode/uchar.h>

#include "runtime/text/ascii.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace {

bool is_printable(int32_t cp) {
  // The plain space is itself a U_SPACE_SEPARATOR, so it must pass before the switch refuses that
  // category. U+00A0 is refused and comes out as \xa0.
  if (cp == ' ') return true;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

// The digits are a minimum width, padded with zeros. The longest use, \U with eight digits, takes
// 10 characters of buf plus the terminator.
void append_hex(std::string& out, const char* prefix, uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
  out += buf;
}

}  // namespace

std::string repr_text(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", while a text holding
  // both kinds gets single quotes and an escaped \'.
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    auto decoded = utf8::decode(s, i);
    i += decoded.size;
    int32_t cp = decoded.valid ? static_cast<int32_t>(decoded.code_point) : -1;
    if (cp < 0) {
      // The cast keeps a byte such as 0xff from being sign-extended to ffffffff where char is
      // signed.
      append_hex(out, "\\x", static_cast<unsigned char>(s[start]), 2);
    } else if (cp == quote || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      append_hex(out, "\\x", cp, 2);
    } else if (cp < 0x80 || is_printable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp <= 0xFF) {
      append_hex(out, "\\x", cp, 2);
    } else if (cp <= 0xFFFF) {
      append_hex(out, "\\u", cp, 4);
    } else {
      append_hex(out, "\\U", cp, 8);
    }
  }
  out += quote;
  return out;
}

std::string repr_bytes(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out = "b";
  out += quote;
  // Nothing is decoded here, so a two-byte UTF-8 letter such as é becomes \xc3\xa9.
  for (unsigned char c : s) {
    if (c == quote || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      append_hex(out, "\\x", c, 2);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Negative zero also equals 0, so the sign bit has to be asked for.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  // With the sign gone, the first digit is at index 0 and any decimal point at index 1, which the
  // steps below rely on.
  if (negative) sci.erase(0, 1);
  size_t e_pos = sci.find('e');
  std::string digits = sci.substr(0, e_pos);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
  int exponent = std::atoi(sci.c_str() + e_pos + 1);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  } else if (exponent < 0) {
    // For 0.00015 the digits are 15 and the exponent -4, so three zeros go between the point and
    // the digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // 1500.0 has digits 15 and exponent 3, so int_len is 4 and two zeros are added before ".0";
    // 123.45 has int_len 3 and is split after 123.
    size_t int_len = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return out;
}

namespace {

// Past these the host gives x back unchanged, or a zero: no double has a decimal digit beyond 323
// places, and none reaches 10^309.
constexpr int kMostDecimalPlaces = 323;
constexpr int kLargestPowerOfTen = 308;

// Throws when rounding up has left the range of a double, as when the largest double is rounded to
// a multiple of 10^308 and becomes 2e308.
double read_decimal(const std::string& text) {
  double out = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  if (result.ec == std::errc::result_out_of_range)
    throw OverflowError("rounded value too large to represent");
  return out;
}

// |x| rounded to a multiple of 10^places (places >= 1): the exact digits of its integer part, with
// the fraction deciding only a tie.
double round_to_power_of_ten(double x, int places) {
  const double whole = std::trunc(std::fabs(x));
  const bool fraction = std::fabs(x) != whole;
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
  std::string digits(buf, res.ptr);
  const std::size_t k = static_cast<std::size_t>(places);
  // Padding makes the tail exactly k digits long, like half, so comparing the strings compares the
  // numbers. For x = 7 and places = 2 the head is empty and the tail is 07.
  if (digits.size() < k) digits.insert(0, k - digits.size(), '0');
  std::string head = digits.substr(0, digits.size() - k);
  const std::string tail = digits.substr(digits.size() - k);
  const std::string half = "5" + std::string(k - 1, '0');
  bool up = tail > half || (tail == half && fraction);
  // An exact tie goes to the even neighbour: 250 becomes 200 and 350 becomes 400 at places = 2,
  // while 250.5 is no tie and becomes 300. An empty head counts as an even zero, so 50 becomes 0.
  if (tail == half && !fraction) up = !head.empty() && (head.back() - '0') % 2 == 1;
  if (up) {
    // Carries through trailing nines: 199 becomes 200, and 99 becomes 00 and then gains a leading
    // 1. An empty head also ends up as 1.
    std::size_t i = head.size();
    while (i > 0 && head[i - 1] == '9') head[--i] = '0';
    if (i == 0)
      head.insert(0, 1, '1');
    else
      ++head[i - 1];
  }
  if (head.empty()) return 0.0;
  return read_decimal(head + std::string(k, '0'));
}

}  // namespace

double round_digits(double x, int n) {
  if (!std::isfinite(x) || x == 0 || n > kMostDecimalPlaces) return x;
  // Returning here also keeps -n in the next line from overflowing for the smallest int.
  if (n < -kLargestPowerOfTen) return std::copysign(0.0, x);
  if (n < 0) return std::copysign(round_to_power_of_ten(x, -n), x);
  // The correctly rounded fixed-point text (ties to even on the exact value), read back.
  char buf[700];
  // At most a sign, 309 integer digits, a point and 323 decimals are written, 634 characters, so
  // buf is large enough.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, n);
  return read_decimal(std::string(buf, res.ptr));
}

std::optional<double> float_from_text(std::string_view text) {
  text = ascii::strip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    // from_chars takes no leading plus, so the sign is removed here and applied at the end. A
    // second sign, as in +-1, then fails for want of digits.
    text.remove_prefix(1);
  }
  if (ascii::equals_word(text, "inf") || ascii::equals_word(text, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (ascii::equals_word(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." and the empty text do
  // not.
  if (digits == 0) return std::nullopt;
  bool tiny_exponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) tiny_exponent = text[i++] == '-';
    size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range)
    value = tiny_exponent ? 0.0 : HUGE_VAL;  // as the host rounds
  else if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  // Negating last lets "-0" give negative zero.
  return negative ? -value : value;
}

}  // namespace ornil::rt
