// A stand-in for the hosted MCP server refusing a token, as it refuses one it does not know: 401
// with a bearer challenge to every request at "/mcp", the Authorization header of each kept. Runs
// on a loop of its own thread (ornil::fakes::ServerThread<RefusingMcpServer>).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"

namespace mcp_chat_test {

class RefusingMcpServer {
 public:
  explicit RefusingMcpServer(boost::asio::any_io_executor ex) : server_(ex) {
    const auto refuse =
        [this](
            const ornil::rt::HttpServerRequest& request) -> boost::asio::awaitable<ornil::rt::HttpResponse> {
      {
        std::lock_guard lock(mutex_);
        authorizations_.push_back(request.headers.get("Authorization").value_or(""));
      }
      co_return ornil::rt::HttpResponse(
          401, "", {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}},
          R"({"error": "Invalid credentials in Authorization header"})");
    };
    server_.route("POST", "/mcp", refuse);
    server_.route("GET", "/mcp", refuse);
  }
  void start() { port_ = server_.start(); }
  boost::asio::awaitable<void> stop() { co_await server_.stop(std::chrono::milliseconds(100)); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  ornil::rt::HttpServer server_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
};

}  // namespace mcp_chat_test
