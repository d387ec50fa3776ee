/*
 * Maps an error code to one exception, going from the particular to the general: cancellation,
 * time-out, a message the parser refused, then a plain connection failure. The handshake function
 * adds the certificate's verdict where there is one and otherwise hands over to the general
 * mapping. Both take the cause's wording from describe().
 */
#include "runtime/http/io_error.hpp"

#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "runtime/http/detail/message_parser.hpp"
#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

bool is_tls_error(const boost::system::error_code& error) {
  return error.category() == boost::asio::error::get_ssl_category();
}

std::string describe(const boost::system::error_code& error) {
  if (is_tls_error(error)) {
    // OpenSSL's own text names the cause ("certificate verify failed").
    char buffer[256];
    // ERR_reason_error_string gives null for a code without a known reason, and a std::string
    // cannot be built from null; the text written here, which holds the code in figures, stands in
    // then.
    ERR_error_string_n(static_cast<unsigned long>(error.value()), buffer, sizeof buffer);
    std::string reason = ERR_reason_error_string(static_cast<unsigned long>(error.value()))
                             ? ERR_reason_error_string(static_cast<unsigned long>(error.value()))
                             : buffer;
    return "TLS error: " + reason;
  }
  // This code has a category of its own in Asio, apart from OpenSSL's, so the branch above does
  // not catch it.
  if (error == boost::asio::ssl::error::stream_truncated) return "TLS stream truncated";
  return error.message();
}

// Which check of the peer's certificate failed, from OpenSSL's verdict on it.
std::string certificate_fault(long verify_result, std::string_view host) {
  const std::string openssl = X509_verify_cert_error_string(verify_result);
  switch (verify_result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the certificate is not for the host '" + std::string(host) + "' (" + openssl + ")";
    default: return "the certificate chain is not trusted (" + openssl + ")";
  }
}

// Whether the parser refused what the peer sent; a connection that ends before or within a message
// is no message of the peer's.
bool refused_message(const boost::system::error_code& error) {
  namespace http = boost::beast::http;
  // These two share Beast's HTTP category with the real refusals, so they must be taken out before
  // the category test; otherwise a peer that hangs up halfway would be reported as
  // RemoteProtocolError.
  if (error == http::error::end_of_stream || error == http::error::partial_message) return false;
  // bad_target only serves to get at the category: every other code in it counts as well,
  // header_limit and body_limit among them.
  return error.category() == http::make_error_code(http::error::bad_target).category() ||
         error == detail::make_error_code(detail::MessageError::unsupported_transfer_coding);
}

}  // namespace

void throw_io_error(const boost::system::error_code& error, std::string_view what) {
  if (error == boost::asio::error::operation_aborted) throw CancelledError();
  if (error == boost::beast::error::timeout || error == boost::asio::error::timed_out) {
    throw TimeoutError(std::string(what) + " timed out");
  }
  std::string text = std::string(what) + " failed: " + describe(error);
  if (refused_message(error)) throw RemoteProtocolError(std::move(text));
  throw ConnectionError(std::move(text));
}

void throw_tls_handshake_error(const boost::system::error_code& error, long verify_result,
                               std::string_view host, std::string_view what) {
  // The verdict is used only when verification is what failed the handshake: a handshake reset by
  // the peer, say, keeps its own cause whatever verify_result holds.
  const bool verify_failed =
      is_tls_error(error) &&
      ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED &&
      verify_result != X509_V_OK;
  // throw_io_error does not return, so what follows runs only for a failed verification.
  if (!verify_failed) throw_io_error(error, what);
  throw ConnectionError(std::string(what) + " failed: " + describe(error) + ": " +
                        certificate_fault(verify_result, host));
}

}  // namespace ornil::rt
