// Turns the error codes of Asio, Beast and OpenSSL into the runtime's error kinds. I/O code calls
// this once, where a foreign error leaves it, so callers only ever see rt errors.
#pragma once

#include <string_view>

#include <boost/system/error_code.hpp>

namespace ornil::rt {

// Raises CancelledError for an aborted operation, TimeoutError for a time-out, RemoteProtocolError
// (a ConnectionError) for a message the HTTP parser refused, malformed or past a limit, and
// ConnectionError for anything else (refused, reset, closed early, TLS failure). `what` says what
// was being done, e.g. "connecting to 127.0.0.1:8080".
[[noreturn]] void throw_io_error(const boost::system::error_code& error, std::string_view what);

// throw_io_error for a failed TLS handshake with `host`, given OpenSSL's verdict on the peer's
// certificate (SSL_get_verify_result). OpenSSL's own text says only "certificate verify failed";
// this one says which check failed: the certificate is not for the host, or its chain is not
// trusted, and why (self-signed, expired, issuer unknown...).
[[noreturn]] void throw_tls_handshake_error(const boost::system::error_code& error, long verify_result,
                                            std::string_view host, std::string_view what);

}  // namespace ornil::rt
