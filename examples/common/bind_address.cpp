/*
 * Turns a host into the text of one IP address to bind: a literal address is parsed without any
 * lookup, and other names go through a blocking resolve.
 */
#include "examples/common/bind_address.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "examples/common/program.hpp"

namespace ornil_agents::examples::common {

namespace asio = boost::asio;

std::string bind_address(const std::string& host) {
  boost::system::error_code ec;
  const asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) return literal.to_string();
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, "", ec);
  if (ec || results.empty()) throw SetupFailure("cannot serve on '" + host + "': it names no address");
  for (const auto& entry : results)
    if (entry.endpoint().address().is_v4()) return entry.endpoint().address().to_string();
  return results.begin()->endpoint().address().to_string();
}

}  // namespace ornil_agents::examples::common
