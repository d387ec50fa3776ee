// Turns the error codes of Asio, Beast and OpenSSL into the runtime's error kinds. I/O code calls
// this once, where a foreign error leaves it, so callers only ever see rt errors.
#pragma once

#include <string_view>

#include <boost/system/error_code.hpp>

namespace ornil::rt {

// Raises CancelledError for an aborted operation, TimeoutError for a time-out and ConnectionError
// for anything else (refused, reset, closed early, malformed peer data, TLS failure). `what` says
// what was being done, e.g. "connecting to 127.0.0.1:8080".
[[noreturn]] void throw_io_error(const boost::system::error_code& error, std::string_view what);

}  // namespace ornil::rt
