/*
 * Checks names and values one byte at a time with fixed ASCII ranges, so the locale plays no part,
 * and reports the first failure, name before value.
 */
#include "runtime/http/header_field.hpp"

#include <algorithm>
#include <string>

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

bool valid_header_name(std::string_view name) noexcept {
  constexpr std::string_view token_punctuation = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           token_punctuation.find(c) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) noexcept {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, where char is signed, a UTF-8 byte such as 0xC3 would be negative, count
    // as below 0x20 and be refused.
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
  });
}

void check_header_field(std::string_view name, std::string_view value) {
  if (!valid_header_name(name)) throw ValueError("Invalid HTTP header name " + Value(name).repr());
  if (!valid_header_value(value))
    throw ValueError("Invalid HTTP header value for '" + std::string(name) + "'");
}

}  // namespace ornil::rt
