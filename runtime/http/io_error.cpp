#include "runtime/http/io_error.hpp"

#include <string>

#include <openssl/err.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

std::string describe(const boost::system::error_code& error) {
  if (error.category() == boost::asio::error::get_ssl_category()) {
    // OpenSSL's own text names the cause ("certificate verify failed").
    char buffer[256];
    ERR_error_string_n(static_cast<unsigned long>(error.value()), buffer, sizeof buffer);
    std::string reason = ERR_reason_error_string(static_cast<unsigned long>(error.value()))
                             ? ERR_reason_error_string(static_cast<unsigned long>(error.value()))
                             : buffer;
    return "TLS error: " + reason;
  }
  if (error == boost::asio::ssl::error::stream_truncated) return "TLS stream truncated";
  return error.message();
}

}  // namespace

void throw_io_error(const boost::system::error_code& error, std::string_view what) {
  if (error == boost::asio::error::operation_aborted) throw CancelledError();
  if (error == boost::beast::error::timeout || error == boost::asio::error::timed_out) {
    throw TimeoutError(std::string(what) + " timed out");
  }
  throw ConnectionError(std::string(what) + " failed: " + describe(error));
}

}  // namespace ornil::rt
