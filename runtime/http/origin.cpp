#include "runtime/http/origin.hpp"

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

bool origin_is_loopback(const HttpServerRequest& request) {
  std::optional<std::string> origin = request.headers.get("Origin");
  if (!origin) return true;
  try {
    const std::string host = parse_http_url(*origin).host;
    if (iequals(host, "localhost")) return true;
    // An address, never a name that merely starts like one: such a name can resolve anywhere.
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
    return !error && address.is_loopback();
  } catch (const ValueError&) {
    return false;
  }
}

}  // namespace ornil::rt
