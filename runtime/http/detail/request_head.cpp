/*
 * Carries a request between the server's options, the parser and the handler's request: limits are
 * set before reading, then a failed read is turned into a status or a complete message is moved
 * out.
 */
#include "runtime/http/detail/request_head.hpp"

#include <cstdint>

#include <boost/beast/http/error.hpp>

namespace ornil::rt::detail {

namespace http = boost::beast::http;

void limit_request(RequestParser& parser, const HttpServerOptions& options) {
  parser.header_limit(static_cast<std::uint32_t>(options.max_header_size));
  parser.body_limit(options.max_body_size);
}

int refusal_status(const boost::system::error_code& ec) {
  if (past_header_limit(ec)) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == make_error_code(MessageError::unsupported_transfer_coding)) return 501;
  if (ec == make_error_code(MessageError::bad_host)) return 400;
  // Our own failure to keep what the client sent, not the client's fault.
  if (ec == make_error_code(MessageError::not_stored) || ec == boost::system::errc::not_enough_memory)
    return 500;
  // Must come before the category test below: these two share Beast's category with the syntax
  // errors and would otherwise give 400 instead of 0.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) return 400;
  return 0;
}

void take_request(RequestParser& parser, HttpServerRequest& request) {
  auto& message = parser.get();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  // Moved rather than copied, so the parser's message no longer has a usable body after this.
  request.body = std::move(message.body());
}

}  // namespace ornil::rt::detail
