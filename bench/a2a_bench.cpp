// Our side of the A2A comparison with the JS SDK (run by bench/run_a2a_bench; wrk drives the load):
//   a2a_bench server [HOST [PORT]]  serves the echo agent, prints its port, runs till stdin closes
//   a2a_bench hold URL K PID        holds K streams open; prints the server's RSS growth as one JSON line
//   a2a_bench big URL PARTS RUNS    sends RUNS times, one after another, a message/send of PARTS text
//                                   parts (about 31 bytes each: 100,000 make 3 MiB); prints the time of
//                                   each as one JSON line
//
// The echo agent (tests/platform_a2a/echo_agent.hpp, as the tests use it): submitted, working, one
// artifact "echo: <text>", completed with a message. Input "wait" stops after working and waits until
// canceled, to keep a stream open.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/peak_memory.hpp"
#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/url.hpp"
#include "tests/platform_a2a/echo_agent.hpp"

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using a2a_test::echo_card;
using a2a_test::EchoAgent;

namespace {

rt::Awaitable<int> serve(std::string host, std::uint16_t port) {
  rt::HttpServerOptions options;
  options.host = host;
  options.port = port;
  auto executor = rt::current_executor();
  rt::HttpServer http(executor, options);
  auto handler = std::make_shared<a2a::DefaultRequestHandler>(std::make_shared<EchoAgent>(),
                                                              std::make_shared<a2a::InMemoryTaskStore>());
  const std::uint16_t bound = http.start();
  a2a::A2AApplication(echo_card(rt::http_origin(host, bound) + "/"), handler).add_routes(http);
  std::cout << bound << std::endl;
  // The driver script ends us by closing our standard input.
  auto wait_for_stdin_end = [] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  };
  co_await rt::to_thread(std::move(wait_for_stdin_end));
  co_await http.stop(std::chrono::milliseconds(100));
  co_return 0;
}

std::string send_body(const std::string& method, const std::string& text, long n) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":")" + method +
         R"(","params":{"message":{"kind":"message","role":"user","messageId":"m)" + std::to_string(n) +
         R"(","parts":[{"kind":"text","text":")" + text + R"("}]}}})";
}

rt::HttpRequest rpc_post(const std::string& url, std::string body, bool streaming) {
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  headers.set("Accept", streaming ? "text/event-stream" : "application/json");
  return rt::HttpRequest("POST", url, std::move(headers), std::move(body));
}

long rss_kib(int pid) {
  const long kib = ornil::bench::status_kib(std::to_string(pid), "VmRSS");
  if (kib < 0) throw rt::RuntimeError("no VmRSS for process " + std::to_string(pid));
  return kib;
}

struct HeldStream {
  std::shared_ptr<rt::HttpClient> http;
  rt::HttpResponseStream response;
};

// Opens a stream of a task that waits, and keeps it once its first event has come.
rt::Awaitable<int> open_stream(std::string url, long n, std::vector<HeldStream>* held) {
  auto http = std::make_shared<rt::HttpClient>();
  rt::HttpResponseStream response =
      co_await http->stream(rpc_post(url, send_body("message/stream", "wait", n), true));
  std::string seen;
  while (seen.find("\n\n") == std::string::npos) {
    std::optional<std::string> chunk = co_await response.next_chunk();
    if (!chunk) throw rt::RuntimeError("the stream ended early: " + seen);
    seen += *chunk;
  }
  held->push_back(HeldStream{std::move(http), std::move(response)});
  co_return 0;
}

rt::Awaitable<int> open_streams(const std::string& url, long from, long count,
                                std::vector<HeldStream>* held) {
  // In batches, so connection set-up does not pile up on either server.
  constexpr long kBatch = 50;
  for (long done = 0; done < count; done += kBatch) {
    std::vector<rt::Awaitable<int>> work;
    for (long i = done; i < std::min(count, done + kBatch); ++i)
      work.push_back(open_stream(url, from + i, held));
    co_await rt::gather(std::move(work));
  }
  co_return 0;
}

rt::Awaitable<int> hold(std::string url, long streams, int pid) {
  std::vector<HeldStream> held;
  constexpr long kWarm = 50;  // the first streams also pay for the server's one-time allocations
  co_await open_streams(url, 0, kWarm, &held);
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  co_await rt::to_thread(settle);
  const long before = rss_kib(pid);
  co_await open_streams(url, kWarm, streams, &held);
  co_await rt::to_thread(settle);
  const long after = rss_kib(pid);
  std::printf(R"({"streams": %ld, "rss_before_kib": %ld, "rss_after_kib": %ld, "kib_per_stream": %.2f})"
              "\n",
              streams, before, after, static_cast<double>(after - before) / streams);
  co_return 0;
}

std::string big_body(long parts, long n) {
  std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
                     R"(,"method":"message/send","params":{"message":{"kind":"message","role":"user",)"
                     R"("messageId":"big)" +
                     std::to_string(n) + R"(","parts":[)";
  body.reserve(body.size() + static_cast<std::size_t>(parts) * 32 + 8);
  char part[48];
  for (long i = 0; i < parts; ++i) {
    const int length = std::snprintf(part, sizeof part, R"(%s{"kind":"text","text":"p%07ld"})", i ? "," : "", i);
    body.append(part, static_cast<std::size_t>(length));
  }
  body += "]}}}";
  return body;
}

rt::Awaitable<int> big(std::string url, long parts, long runs) {
  rt::HttpClient http;
  std::vector<double> ms;
  std::size_t size = 0;
  for (long n = 0; n < runs; ++n) {
    std::string body = big_body(parts, n);
    size = body.size();
    const auto start = std::chrono::steady_clock::now();
    rt::HttpResponse response = co_await http.request(rpc_post(url, std::move(body), false));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (response.status != 200 || response.body.find("\"completed\"") == std::string::npos)
      throw rt::RuntimeError("unexpected reply: " + std::to_string(response.status) + " " +
                             response.body.substr(0, 200));
  }
  std::string list;
  for (double one : ms) list += (list.empty() ? "" : ", ") + std::to_string(one);
  std::sort(ms.begin(), ms.end());
  std::printf(R"({"parts": %ld, "bytes": %zu, "runs": %ld, "median_ms": %.1f, "min_ms": %.1f, "ms": [%s]})"
              "\n",
              parts, size, runs, ms[ms.size() / 2], ms.front(), list.c_str());
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == "server" && args.size() <= 3) {
      const std::string host = args.size() > 1 ? args[1] : "127.0.0.1";
      const auto port = static_cast<std::uint16_t>(args.size() > 2 ? std::stoi(args[2]) : 0);
      return rt::run(serve(host, port));
    }
    if (args.size() == 4 && args[0] == "hold")
      return rt::run(hold(args[1], std::stol(args[2]), std::stoi(args[3])));
    if (args.size() == 4 && args[0] == "big") return rt::run(big(args[1], std::stol(args[2]), std::stol(args[3])));
  } catch (const std::exception& e) {
    std::cerr << "a2a_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: a2a_bench server [HOST [PORT]] | hold URL K PID | big URL PARTS RUNS\n";
  return 2;
}
