#include "runtime/value/to_integer.hpp"

#include <cmath>
#include <exception>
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
    size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool valid = text.size() > digits_from;
    for (size_t i = digits_from; i < text.size() && valid; ++i)
      valid = (text[i] >= '0' && text[i] <= '9') || text[i] == '_';
    if (valid) {
      try {
        std::string plain;
        for (char c : text)
          if (c != '_') plain += c;
        return std::stoll(plain);
      } catch (const std::exception&) {
      }
    }
    throw ValueError("invalid literal for int() with base 10: " + value.repr());
  }
  throw TypeError(std::string(what) + " must be an integer, got " + value.type_name());
}

}  // namespace ornil::rt
