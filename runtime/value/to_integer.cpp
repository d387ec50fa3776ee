/*
 * Turns a dynamic value into a 64-bit integer by testing its kind in turn. Integers and bools pass
 * through, finite floats lose their fraction, and texts are checked character by character before
 * the standard parser sees them.
 */
#include "runtime/value/to_integer.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

std::int64_t to_integer(const Value& value, std::string_view what) {
  if (value.is_int() || value.is_bool()) return value.as_int();
  if (value.is_double()) {
    const double d = value.as_double();
    if (!std::isfinite(d)) throw ValueError("cannot convert float " + value.repr() + " to integer");
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (value.is_text()) {
    const std::string text(unicode::strip(value.as_text()));
    // A sign, then digits with single "_" between them, as the host's integer literals.
    const size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // A text that is empty after stripping, or holds just a sign, has no digit and is refused
    // here.
    bool valid = text.size() > digits_from;
    // Gathers the sign and digits without "_", where std::stoll would stop: " -1_000 " becomes
    // "-1000".
    std::string plain = text.substr(0, digits_from);
    for (size_t i = digits_from; i < text.size() && valid; ++i) {
      if (text[i] >= '0' && text[i] <= '9')
        plain += text[i];
      else
        valid = text[i] == '_' && i > digits_from && i + 1 < text.size() && text[i - 1] != '_';
    }
    // Checked first, so std::stoll gets at least one digit and can fail on range alone.
    if (!valid) throw ValueError("invalid literal for int() with base 10: " + value.repr());
    try {
      return std::stoll(plain);
    } catch (const std::out_of_range&) {
      throw OverflowError("int too large to convert to a 64-bit integer: " + value.repr());
    }
  }
  throw TypeError(std::string(what) + " must be an integer, got " + value.type_name());
}

}  // namespace ornil::rt
