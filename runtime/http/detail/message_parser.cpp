/*
 * Sorts out the framing fields of a parsed HTTP/1 head and says what is wrong with a message.
 * Transfer-Encoding takes two steps: its fields are first read as one list and put in a class,
 * then that class becomes an error or none, by whether the message is a request. Host fields are
 * judged by their count and the version alone. A field Beast refused is read again from the raw
 * bytes, to tell a bad name from a bad value.
 */
#include "runtime/http/detail/message_parser.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "runtime/http/header_field.hpp"
#include "runtime/http/types.hpp"

namespace ornil::rt::detail {

namespace http = boost::beast::http;

namespace {

class MessageErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "ornil.http.message"; }
  std::string message(int value) const override {
    switch (static_cast<MessageError>(value)) {
      case MessageError::unsupported_transfer_coding:
        return "unsupported transfer coding (only chunked is read)";
      case MessageError::not_stored: return "the message could not be stored";
      case MessageError::bad_host: return "a request needs one Host field";
    }
    return "unknown message error";
  }
};

}  // namespace

RefusedField refused_field_at(std::string_view unparsed) {
  // Without a CRLF find gives npos, which min turns into the end of the bytes, so a cut-off line
  // stays in bounds.
  const std::size_t first_end = std::min(unparsed.find("\r\n"), unparsed.size());
  const std::string_view first = unparsed.substr(0, first_end);
  const std::size_t colon = first.find(':');
  const std::string_view name = first.substr(0, colon);
  RefusedField refused;
  refused.name = std::string(name.substr(0, RefusedField::kLongestName));
  // The fault keeps its default, name, here. A line without a colon counts as all name.
  if (colon == std::string_view::npos || !valid_header_name(name)) return refused;
  bool control = !valid_header_value(first.substr(colon + 1));
  // A line that a blank begins continues the value (obs-fold).
  for (std::size_t at = first_end;
       !control && at + 2 < unparsed.size() && (unparsed[at + 2] == ' ' || unparsed[at + 2] == '\t');) {
    // The CRLF that ended the line before is at `at`, so the continuation begins two bytes on; the
    // walk stops at the first bad line.
    const std::size_t next = std::min(unparsed.find("\r\n", at + 2), unparsed.size());
    control = !valid_header_value(unparsed.substr(at + 2, next - at - 2));
    at = next;
  }
  refused.fault = control ? RefusedField::Fault::control_character : RefusedField::Fault::value;
  return refused;
}

boost::system::error_code make_error_code(MessageError error) noexcept {
  // Error codes compare their categories by address, so all codes made here must share this one
  // object.
  static const MessageErrorCategory category;
  return {static_cast<int>(error), category};
}

TransferCodings transfer_codings(const http::fields& fields) {
  const auto [first, last] = fields.equal_range(http::field::transfer_encoding);
  if (first == last) return TransferCodings::none;
  std::size_t codings = 0;
  std::size_t chunked = 0;
  bool last_is_chunked = false;
  bool malformed = false;
  for (auto field = first; field != last; ++field) {
    std::string_view rest = field->value();
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view entry = strip_optional_whitespace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (entry.empty()) continue;  // a list may have empty entries, which count for nothing
      ++codings;
      // A coding is a token, with parameters after a ';'; chunked takes none.
      if (!valid_header_name(strip_optional_whitespace(entry.substr(0, entry.find(';'))))) malformed = true;
      // Overwritten by each entry, so it ends up speaking for the last one across all the fields:
      // "gzip, chunked" gives two codings with chunked once and last, which is unsupported, while
      // "chunked, gzip" leaves it false and is malformed.
      last_is_chunked = iequals(entry, "chunked");
      if (last_is_chunked) ++chunked;
    }
  }
  if (codings == 0) return TransferCodings::empty;
  if (malformed || !last_is_chunked || chunked > 1) return TransferCodings::malformed;
  return codings == 1 ? TransferCodings::chunked : TransferCodings::unsupported;
}

boost::system::error_code transfer_coding_error(TransferCodings codings, bool request) {
  switch (codings) {
    case TransferCodings::none:
    case TransferCodings::chunked: return {};
    case TransferCodings::empty:
      if (!request) return {};  // nothing to undo: the body is read until the close
      return http::error::bad_transfer_encoding;
    case TransferCodings::malformed:
      if (request) return http::error::bad_transfer_encoding;
      return make_error_code(MessageError::unsupported_transfer_coding);
    case TransferCodings::unsupported: return make_error_code(MessageError::unsupported_transfer_coding);
  }
  return http::error::bad_transfer_encoding;
}

boost::system::error_code host_error(const http::fields& fields, unsigned version) {
  const auto [first, last] = fields.equal_range(http::field::host);
  if (first == last)
    return version >= 11 ? make_error_code(MessageError::bad_host) : boost::system::error_code();
  // A repeated Host is refused whatever the version, even when both values agree; only a missing
  // one depends on it, 11 standing for HTTP/1.1.
  if (std::next(first) != last) return make_error_code(MessageError::bad_host);
  return {};
}

}  // namespace ornil::rt::detail
