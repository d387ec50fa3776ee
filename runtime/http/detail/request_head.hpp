// Reading one request off a connection, the parts that need no socket: the parser with the server's
// limits, what a failed read is answered with, and the request as handlers see it. The server reads
// through these, and so do checks that feed it bytes directly.
#pragma once

#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/http/detail/message_parser.hpp"
#include "runtime/http/server.hpp"

namespace ornil::rt::detail {

using RequestParser = MessageParser<true, boost::beast::http::string_body>;

// Sets the server's limits on the parser of one request. The connection's read buffer is bounded
// apart (read_buffer_limit of max_header_size).
void limit_request(RequestParser& parser, const HttpServerOptions& options);

// The status that answers a request we could not read (500 when we could not store it), or 0 when
// the connection just ended.
int refusal_status(const boost::system::error_code& ec);

// Moves the method, target, header fields and body of a parsed request into `request`.
void take_request(RequestParser& parser, HttpServerRequest& request);

}  // namespace ornil::rt::detail
