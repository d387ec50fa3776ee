// Routes served on loopback for a few requests: a real HTTP server on an ephemeral port and one
// client, the requests sent one after another, then the server stopped.
//
//   std::vector<rt::HttpResponse> got = rt::run(serve_for(app->routes(), {rt::HttpRequest("GET", "/ok")}));
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/routes.hpp"
#include "runtime/http/server.hpp"

namespace ornil::testing {

// Each request's url is a path ("/static/a.css"); the responses come in the requests' order.
inline rt::Awaitable<std::vector<rt::HttpResponse>> serve_for(rt::Routes routes,
                                                              std::vector<rt::HttpRequest> requests) {
  auto ex = co_await boost::asio::this_coro::executor;
  rt::HttpServer server(ex);
  routes.install(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
  rt::HttpClient client;
  std::vector<rt::HttpResponse> responses;
  for (rt::HttpRequest& request : requests) {
    request.url = base + request.url;
    responses.push_back(co_await client.request(std::move(request)));
  }
  co_await server.stop(std::chrono::milliseconds(100));
  co_return responses;
}

}  // namespace ornil::testing
