// Our HTTP side of the loopback comparison with Node (run by bench/run_http_bench):
//   http_bench server        serves GET / with "hello", prints its port, runs until stdin closes
//   http_bench client URL N  makes N sequential keep-alive GETs, prints its figures as one JSON line
// A failing request ends the client with its error on stderr and exit status 1.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/http/client.hpp"
#include "runtime/http/server.hpp"

namespace asio = boost::asio;
using namespace ornil::rt;

namespace {

int serve() {
  asio::io_context io;
  HttpServer server(io.get_executor());
  server.route("GET", "/", [](const HttpServerRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse{200, "", {{"Content-Type", "text/plain"}}, "hello"};
  });
  std::cout << server.start() << std::endl;
  // The driver ends us by closing our standard input.
  std::thread watcher([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    asio::post(io, [&] { io.stop(); });
  });
  io.run();
  watcher.join();
  return 0;
}

asio::awaitable<double> measure(HttpClient& client, std::string url, int count) {
  for (int i = 0; i < 200; ++i) co_await client.request({"GET", url});  // warm-up
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto response = co_await client.request({"GET", url});
    if (response.status != 200) throw RuntimeError("unexpected status " + std::to_string(response.status));
  }
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  co_return count / seconds.count();
}

int client(const std::string& url, int count) {
  asio::io_context io;
  HttpClient http;
  auto result = asio::co_spawn(io, measure(http, url, count), asio::use_future);
  io.run();
  try {
    std::printf("{\"requests\": %d, \"per_second\": %.1f}\n", count, result.get());
  } catch (const std::exception& e) {
    std::cerr << "http_bench: " << url << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "server") return serve();
  if (mode == "client" && argc == 4) return client(argv[2], std::stoi(argv[3]));
  std::cerr << "usage: http_bench server | http_bench client URL COUNT\n";
  return 2;
}
