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
    return host_is_loopback(parse_http_url(*origin).host);
  } catch (const ValueError&) {
    return false;
  }
}

bool host_is_loopback(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // An address, never a name that merely starts like one: such a name can resolve anywhere.
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
  return !error && address.is_loopback();
}

}  // namespace ornil::rt
