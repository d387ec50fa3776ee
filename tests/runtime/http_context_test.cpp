// Request handlers of the HTTP server run as the runtime's tasks would: each in its own copy of the
// server's context, on the runtime's loop.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "runtime/async.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/server.hpp"

namespace ornil::rt {
namespace {

ContextVar<std::string> request_tag("request_tag", "unset");

Awaitable<void> serve_and_fetch(std::vector<std::string>& seen) {
  request_tag.set("server");
  auto executor = co_await boost::asio::this_coro::executor;  // not inline: GCC 12 would destroy the
  HttpServer server(executor);                                // default options twice
  server.route("GET", "/tag/{value}", [&seen](const HttpServerRequest& request) -> Awaitable<HttpResponse> {
    std::string before = request_tag.get();
    request_tag.set(request.path_param("value"));
    co_await sleep(0.01);  // let the other request run in between
    seen.push_back(before + "->" + request_tag.get());
    co_return HttpResponse{200, "OK", {}, request_tag.get()};
  });
  const auto port = server.start();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/tag/";

  HttpClient client;  // one client: the second round reuses the first round's connections
  auto fetch = [&](std::string value) -> Awaitable<std::string> {
    HttpRequest request{"GET", base + value, {}, ""};
    co_return (co_await client.request(std::move(request))).body;
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<Awaitable<std::string>> calls;
    calls.push_back(fetch("a"));
    calls.push_back(fetch("b"));
    auto bodies = co_await gather(std::move(calls));
    EXPECT_EQ(bodies, (std::vector<std::string>{"a", "b"}));
  }
  EXPECT_EQ(request_tag.get(), "server");
  co_await server.stop();
}

TEST(HttpServerContextTest, EachRequestSeesOnlyItsOwnContextWrites) {
  std::vector<std::string> seen;
  run(serve_and_fetch(seen));
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& entry : seen) EXPECT_EQ(entry.substr(0, 8), "server->") << entry;
}

}  // namespace
}  // namespace ornil::rt
