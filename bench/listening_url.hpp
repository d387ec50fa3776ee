// The URL a benchmark's server child announces on its first line of output, "listening on URL"
// (demo_server, mcp_server_http, the scripted model server).
#pragma once

#include <istream>
#include <string>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::bench {

// RuntimeError when that first line holds no URL.
inline rt::Awaitable<std::string> listening_url(rt::ChildProcess& server) {
  boost::asio::streambuf output;
  co_await boost::asio::async_read_until(server.output(), output, '\n', boost::asio::use_awaitable);
  std::istream lines(&output);
  std::string line;
  std::getline(lines, line);
  const std::size_t at = line.find("http://");
  if (at == std::string::npos) throw rt::RuntimeError(server.program() + " printed no URL first: " + line);
  co_return line.substr(at);
}

}  // namespace ornil::bench
