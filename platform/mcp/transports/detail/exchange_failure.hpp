// The errors of an HTTP exchange with the MCP server that failed before its answer could be used,
// worded for the one who configured the server: a reply the server sent that the client refused
// (rt::RemoteProtocolError: a malformed head, a header it cannot read) is the server's doing, and
// says so; anything else kept the exchange from reaching the server. A refusing status that is a
// redirect says where it pointed, since the transports follow none. A socket that could not be opened
// names the transport's bound on its connections.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp::detail {

// `unreached` opens the text of a failure to reach the server ("Could not reach the MCP server: ");
// `error` is an ordinary error, as rt::current_ordinary_error() gives it: cancellation never comes
// here, having been rethrown by it. A socket that could not be opened says how many this transport
// may hold (`max_connections`), since the want is the process's, not the server's.
inline rt::ConnectionError exchange_failure(std::string_view unreached, const std::exception_ptr& error,
                                            std::size_t max_connections) {
  std::string_view opening = unreached;
  std::string closing;
  try {
    std::rethrow_exception(error);
  } catch (const rt::RemoteProtocolError&) {
    opening = "The MCP server's reply could not be read: ";
  } catch (const rt::SocketError&) {
    closing = " (the transport keeps at most max_connections = " + std::to_string(max_connections) +
              " connections to this server)";
  } catch (...) {
    // Any other error kept the exchange from reaching the server.
  }
  return rt::ConnectionError(std::string(opening) + rt::error_text(error) + closing, error);
}

// What follows "HTTP <status>" in a refusal: for a redirect, where it pointed; else nothing.
inline std::string redirect_text(int status, const rt::Headers& headers) {
  if (status / 100 != 3) return {};
  return " (" + rt::redirect_detail(headers) + ", and redirects are not followed)";
}

}  // namespace ornil::mcp::detail
