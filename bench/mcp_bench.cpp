// Our MCP client's side of the comparison with the TypeScript SDK's client (run by
// bench/run_mcp_bench): sequential tools/call round trips to a server with an echo tool ("Echo: "
// and the message), by default the SDK's own, one process each.
//   mcp_bench stdio COUNT [SERVER_COMMAND...]   spawns SERVER_COMMAND stdio (default: node
//                                               --no-warnings bench/mcp_bench_sdk_server.mjs)
//   mcp_bench streamable-http URL COUNT
// Prints {"calls_per_second", "p50_us", "p99_us"} as one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "platform/mcp/transports/streamable_http_transport.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;

namespace {

// Latencies are in microseconds; the rate comes from the wall time of the whole timed loop, not
// from the sum of the latencies.
struct Measured {
  double calls_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// Shared by both transports: sets up a session, warms it up, then times one call after another, so
// there is never more than one request in flight.
rt::Awaitable<Measured> measure(std::shared_ptr<mcp::ClientTransport> transport, int count) {
  Measured out;
  {
    // The inner block ends the session's life before the transport it runs on is closed below.
    mcp::ClientSession session(transport);
    (void)co_await session.initialize();
    (void)co_await session.list_tools();
    rt::Map arguments{{"message", "hello"}};
    for (int i = 0; i < 200; ++i) (void)co_await session.call_tool("echo", arguments);  // warm-up
    std::vector<double> latencies;
    // Room for all samples up front, so that no reallocation falls inside the timed loop.
    latencies.reserve(static_cast<size_t>(count));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      mcp::CallToolResult result = co_await session.call_tool("echo", arguments);
      // The sample is taken before the answer is checked, so the check counts towards the total
      // time but not towards the call's latency.
      latencies.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      // An empty content list or a first item that is not text throws here as well, so a wrong
      // answer ends the run without figures.
      if (std::get<mcp::TextContent>(result.content.at(0)).text != "Echo: hello")
        throw rt::RuntimeError("unexpected result");
    }
    // Read before the sort, which would otherwise count as call time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    // Picks from the sorted samples by rank, without interpolation: with 50 samples, 0.5 gives
    // index 25 and 0.99 gives 49.5, cut to 49, the largest. The min keeps the index in range even
    // for a q of 1.
    auto at = [&](double q) {
      return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
    };
    out.calls_per_second = count / seconds;
    out.p50_us = at(0.5);
    out.p99_us = at(0.99);
    co_await session.close();
  }
  co_await transport->close();
  co_return out;
}

rt::Awaitable<Measured> over_stdio(int count, std::vector<std::string> server) {
  // The script's path is relative, so the default works only from the directory that holds bench.
  if (server.empty()) server = {"node", "--no-warnings", "bench/mcp_bench_sdk_server.mjs"};
  mcp::StdioServerParameters params;
  params.command = server.front();
  params.args.assign(server.begin() + 1, server.end());
  // Added to a given command as well as to the default one, so a custom server must accept "stdio"
  // as its last argument.
  params.args.push_back("stdio");
  auto transport = co_await mcp::StdioTransport::open(params);
  co_return co_await measure(transport, count);
}

rt::Awaitable<Measured> over_http(std::string url, int count) {
  mcp::HttpServerConfig config;
  config.url = std::move(url);
  auto transport = co_await mcp::StreamableHttpTransport::open(config);
  co_return co_await measure(transport, count);
}

}  // namespace

// Figures go to standard output only after a complete run; errors go to standard error with status
// 1, and wrong usage gives 2.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Measured m;
  try {
    if (mode == "stdio" && argc >= 3) {
      // With argc equal to 3 the range is empty, which makes over_stdio choose its default server.
      // A COUNT that is not a number throws inside the try and is reported like a failed call.
      m = rt::run_blocking(over_stdio(std::stoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc)));
    } else if (mode == "streamable-http" && argc == 4) {
      m = rt::run_blocking(over_http(argv[2], std::stoi(argv[3])));
    } else {
      std::cerr << "usage: mcp_bench stdio COUNT [SERVER_COMMAND...] | mcp_bench streamable-http URL COUNT\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "mcp_bench: " << e.what() << "\n";
    return 1;
  }
  std::printf("{\"calls_per_second\": %.1f, \"p50_us\": %.1f, \"p99_us\": %.1f}\n", m.calls_per_second,
              m.p50_us, m.p99_us);
  return 0;
}
