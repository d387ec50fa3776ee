// The rules a header field must meet to go on the wire as it is: a name of RFC 9110 token
// characters, a value without control characters but the tab. A line break in either would end the
// field early and start a field, or a request, of the sender's choosing. The client checks every
// field it sends; callers that take fields from a user check them early with the same rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace ornil::rt {

bool valid_header_name(std::string_view name) noexcept;
bool valid_header_value(std::string_view value) noexcept;

// ValueError "Invalid HTTP header name <name as the host quotes it>" or "Invalid HTTP header value
// for '<name>'" when the field fails one of the two; the value is never quoted, since it may be a
// credential.
void check_header_field(std::string_view name, std::string_view value);

// `text` without the spaces and tabs at either end: a field value's optional whitespace, and that
// around the entries of a list (RFC 9110 §5.6.3).
inline std::string_view strip_optional_whitespace(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace ornil::rt
