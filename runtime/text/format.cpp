/*
 * Expands %-style format strings. One scanner copies literal text, parses each conversion into a
 * Spec, asks a callback for the argument and hands both to the text, integer or float formatter.
 * The two public overloads differ only in that callback: one takes list items in order, the other
 * looks up keys in a map. Numbers are first turned into bare digits, and sign, prefix and padding
 * are added in one shared place. Any fault throws, so the output built so far is dropped.
 */
#include "runtime/text/format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace {

// `precision` is optional because an absent one differs from zero: "%f" falls back to 6 digits,
// while "%.0f" asks for none.
struct Spec {
  bool left = false, zero = false, plus = false, space = false, alternate = false;
  size_t width = 0;
  std::optional<size_t> precision;
};

// Pads to the width in code points, spaces on the side the '-' flag picks.
std::string pad(std::string body, const Spec& spec) {
  size_t len = utf8::length(body);
  if (len >= spec.width) return body;
  std::string fill(spec.width - len, ' ');
  return spec.left ? body + fill : fill + body;
}

// A signed number laid out from its sign, prefix and digits, zero padding going after the prefix.
std::string lay_out_number(bool negative, std::string_view prefix, std::string digits, const Spec& spec) {
  std::string head = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  head += prefix;
  // Zeros go between head and digits: 42 under "%+06d" gives "+00042", and 255 under "%#06x" gives
  // "0x00ff". The '-' flag switches this off, leaving pad() to add spaces on the right.
  if (spec.zero && !spec.left && head.size() + digits.size() < spec.width) {
    digits.insert(0, spec.width - head.size() - digits.size(), '0');
  }
  return pad(head + digits, spec);
}

// Doubles are accepted for 'd' and 'i' only; under 'x' or 'X' they fall through to the TypeError
// at the end, as text does.
int64_t integer_of(const Value& v, char conversion) {
  switch (v.kind()) {
    case Kind::Int:
    case Kind::Bool: return v.as_int();
    case Kind::Double:
      if (conversion == 'd' || conversion == 'i') {
        double d = v.as_double();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        // The range test applies to the truncated value, and it must come before the cast, which
        // is undefined for a double that does not fit. -2.7 becomes -2.
        double t = std::trunc(d);
        // 2^63 is exact as a double; anything at or beyond it does not fit.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
          throw OverflowError("integer too large to format");
        }
        return static_cast<int64_t>(t);
      }
      break;
    default: break;
  }
  const char* need = (conversion == 'd' || conversion == 'i') ? "a real number" : "an integer";
  throw TypeError(std::string("%") + conversion + " format: " + need + " is required, not " + v.type_name());
}

std::string format_integer(const Value& v, char conversion, const Spec& spec) {
  int64_t n = integer_of(v, conversion);
  bool negative = n < 0;
  // Magnitude as unsigned so that the most negative value has one.
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  char buf[32];
  const char* layout = conversion == 'x' ? "%llx" : conversion == 'X' ? "%llX" : "%llu";
  std::snprintf(buf, sizeof buf, layout, static_cast<unsigned long long>(mag));
  std::string digits = buf;
  // Precision sets a minimum number of digits, sign and prefix not counted: -42 under "%.5d" gives
  // "-00042". Width is applied afterwards.
  if (spec.precision && digits.size() < *spec.precision)
    digits.insert(0, *spec.precision - digits.size(), '0');
  std::string_view prefix;
  if (spec.alternate && conversion == 'x') prefix = "0x";
  if (spec.alternate && conversion == 'X') prefix = "0X";
  return lay_out_number(negative, prefix, std::move(digits), spec);
}

std::string format_float(const Value& v, char conversion, const Spec& spec) {
  if (!v.is_number()) throw TypeError("must be real number, not " + v.type_name());
  double d = v.as_double();
  // The cap keeps the int conversion in range and bounds the output, so a precision above 400
  // yields 400 decimals.
  int precision = static_cast<int>(std::min<size_t>(spec.precision.value_or(6), 400));
  std::string body;
  if (std::isfinite(d)) {
    // The first call only measures. 2.5 under "%.2f" needs 4 characters, so the buffer gets 5 for
    // the terminating null, which pop_back() then removes. The absolute value is printed because
    // the sign is added by lay_out_number().
    int size = std::snprintf(nullptr, 0, "%.*f", precision, std::fabs(d));
    body.resize(static_cast<size_t>(size) + 1);
    std::snprintf(body.data(), body.size(), "%.*f", precision, std::fabs(d));
    body.pop_back();
    if (spec.alternate && precision == 0) body += '.';
  } else {
    body = std::isnan(d) ? "nan" : "inf";
    if (conversion == 'F') body = std::isnan(d) ? "NAN" : "INF";
  }
  // signbit rather than d < 0 keeps the minus of -0.0; a NaN never shows one.
  return lay_out_number(std::signbit(d) && !std::isnan(d), "", std::move(body), spec);
}

std::string format_text(std::string text, const Spec& spec) {
  // Cutting comes before padding, so "abc" under "%5.2s" becomes "ab" after three spaces. The '0'
  // flag has no effect on text.
  if (spec.precision) text = std::string(utf8::truncate(text, *spec.precision));
  return pad(std::move(text), spec);
}

// Walks the format once; `next` yields the argument for each conversion given its %(key), if any.
template <class Next>
std::string run(std::string_view fmt, Next&& next) {
  std::string out;
  out.reserve(fmt.size() + 16);
  for (size_t i = 0; i < fmt.size();) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    size_t p = pct + 1;
    auto at_end = [&] { return p >= fmt.size(); };
    if (at_end()) throw ValueError("incomplete format");
    if (fmt[p] == '%') {
      out += '%';
      i = p + 1;
      continue;
    }
    std::optional<std::string_view> key;
    if (fmt[p] == '(') {
      // Counting depth lets a key contain balanced parentheses: "%(a(b))s" has the key "a(b)". The
      // loop stops one past the closing one, hence the p - 1 below.
      size_t depth = 1, start = ++p;
      for (; p < fmt.size() && depth > 0; ++p) {
        if (fmt[p] == '(') ++depth;
        if (fmt[p] == ')') --depth;
      }
      if (depth > 0) throw ValueError("incomplete format key");
      key = fmt.substr(start, p - 1 - start);
    }
    Spec spec;
    for (; !at_end(); ++p) {
      // Flags may come in any order and repeat. A '0' here is always a flag, so "%05d" reads as
      // zero padding with width 5.
      char f = fmt[p];
      if (f == '-')
        spec.left = true;
      else if (f == '0')
        spec.zero = true;
      else if (f == '+')
        spec.plus = true;
      else if (f == ' ')
        spec.space = true;
      else if (f == '#')
        spec.alternate = true;
      else
        break;
    }
    // Returns 0 when there are no digits, so "%.f" means precision 0. Testing before each
    // multiplication keeps n far from overflow.
    auto read_number = [&] {
      size_t n = 0;
      for (; !at_end() && fmt[p] >= '0' && fmt[p] <= '9'; ++p) {
        if (n > 100000) throw ValueError("width too big");
        n = n * 10 + static_cast<size_t>(fmt[p] - '0');
      }
      return n;
    };
    spec.width = read_number();
    if (!at_end() && fmt[p] == '.') {
      ++p;
      spec.precision = read_number();
    }
    if (at_end()) throw ValueError("incomplete format");
    char conversion = fmt[p];
    // Each supported conversion calls `next` exactly once, which is what lets the list overload
    // count its arguments.
    switch (conversion) {
      case 's': out += format_text(next(key).str(), spec); break;
      case 'r': out += format_text(next(key).repr(), spec); break;
      case 'd':
      case 'i':
      case 'x':
      case 'X': out += format_integer(next(key), conversion, spec); break;
      case 'f':
      case 'F': out += format_float(next(key), conversion, spec); break;
      default: {
        utf8::Decoded d = utf8::decode(fmt, p);
        // The host shows only printable ASCII characters themselves.
        char shown = d.code_point > 32 && d.code_point < 127 ? static_cast<char>(d.code_point) : '?';
        char buf[96];
        std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu", shown,
                      static_cast<unsigned>(d.code_point), utf8::length(fmt.substr(0, p)));
        throw ValueError(buf);
      }
    }
    // The default case throws, so the conversion here is a one-byte ASCII letter and scanning
    // resumes right after it.
    i = p + utf8::decode(fmt, p).size;
  }
  return out;
}

}  // namespace

std::string percent_format(std::string_view fmt, const List& args) {
  size_t used = 0;
  std::string out = run(fmt, [&](std::optional<std::string_view> key) -> const Value& {
    if (key) throw TypeError("format requires a mapping");
    if (used >= args.size()) throw TypeError("not enough arguments for format string");
    return args[used++];
  });
  // Leftover arguments can only be detected once the whole format has been walked: "%s" with two
  // arguments fails here.
  if (used < args.size()) throw TypeError("not all arguments converted during string formatting");
  return out;
}

std::string percent_format(std::string_view fmt, const Map& args) {
  // Nothing is consumed, so a key may appear several times. A conversion without a key is refused,
  // but "%%" never gets here and needs none.
  return run(fmt, [&](std::optional<std::string_view> key) -> const Value& {
    if (!key) throw TypeError("not enough arguments for format string");
    const Value* v = args.find(*key);
    if (!v) throw KeyError(std::string(*key));
    return *v;
  });
}

}  // namespace ornil::rt
