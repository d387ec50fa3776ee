// tools/call through the library's MCP sessions (run by bench/run_mcp_session_bench), against the
// TypeScript SDK's server (bench/mcp_bench_sdk_server.mjs, an echo tool):
//   mcp_session_bench stdio pooled|fresh COUNT [CONCURRENCY]                 spawns the server
//   mcp_session_bench streamable-http URL pooled|fresh COUNT [CONCURRENCY]
// pooled: every call through the one session the pool holds for the server, CONCURRENCY in flight.
// fresh: each call on a session of its own (start, handshake, tool listing, call, disconnect).
// Prints {"calls_per_second", "p50_us", "p99_us"}.
//
//   mcp_session_bench streamable-http|sse URL burst COUNT [TOOL [ARGUMENTS_JSON [ENTRY_JSON]]]
// burst: COUNT calls at once through the pool's session (TOOL "echo" with {"message": "hello"}
// unless named; ENTRY_JSON: more keys of the server's entry, {"max_connections": 64}), as a model
// turn that asks for them all; the sockets this process holds are counted as they go. Prints {"calls", "failed", "peak_sockets", "seconds", "slowest_failure_s", "error"}:
// the most sockets open at once, and the first failure's text with how long the slowest took.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/peak_memory.hpp"
#include "ornil_agents/mcp/client/session_pool.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using ornil_agents::mcp::client::MCPSessionPool;
using ornil_agents::mcp::client::PersistentMCPSession;
using ornil_agents::mcp::client::SessionPtr;

namespace {

using Clock = std::chrono::steady_clock;

// Every call's latency, and the seconds the timed calls took together.
struct Run {
  std::vector<double> latencies;
  double seconds = 0;
};

struct Measured {
  double calls_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

double micros_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

rt::Awaitable<void> echo(PersistentMCPSession& session) {
  rt::Map arguments{{"message", "hello"}};
  omcp::CallToolResult result = co_await session.call_tool("echo", arguments);
  if (std::get<omcp::TextContent>(result.content.at(0)).text != "Echo: hello")
    throw rt::RuntimeError("unexpected result");
}

// One of CONCURRENCY callers: `count` calls one after another, each timed.
rt::Awaitable<std::vector<double>> caller(SessionPtr session, int count) {
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    co_await echo(*session);
    latencies.push_back(micros_since(t0));
  }
  co_return latencies;
}

rt::Awaitable<Run> pooled(rt::Map entry, int count, int concurrency) {
  MCPSessionPool pool;
  rt::Map servers{{"bench", rt::Value(entry)}};
  co_await pool.initialize_all_sessions(servers);
  SessionPtr session = pool.get_session("bench");
  for (int i = 0; i < 200; ++i) co_await echo(*session);  // warm-up
  const auto start = Clock::now();
  std::vector<rt::Task<std::vector<double>>> callers;
  for (int c = 0; c < concurrency; ++c)
    callers.push_back(rt::spawn(caller(session, count / concurrency + (c < count % concurrency ? 1 : 0))));
  std::vector<std::vector<double>> parts = co_await rt::gather(std::move(callers));
  Run out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  co_await pool.close_all_sessions();
  for (auto& part : parts) out.latencies.insert(out.latencies.end(), part.begin(), part.end());
  co_return out;
}

rt::Awaitable<double> fresh_call(rt::Map entry) {
  const auto t0 = Clock::now();
  PersistentMCPSession session("bench", entry);
  co_await session.initialize();
  co_await echo(session);
  co_await session.disconnect();
  co_return micros_since(t0);
}

rt::Awaitable<Run> fresh(rt::Map entry, int count, int concurrency) {
  const auto start = Clock::now();
  std::vector<double> latencies;
  for (int done = 0; done < count;) {
    std::vector<rt::Task<double>> batch;
    for (int c = 0; c < concurrency && done < count; ++c, ++done)
      batch.push_back(rt::spawn(fresh_call(entry)));
    std::vector<double> times = co_await rt::gather(std::move(batch));
    latencies.insert(latencies.end(), times.begin(), times.end());
  }
  Run out;
  out.latencies = std::move(latencies);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  co_return out;
}

rt::Awaitable<Measured> measure(rt::Map entry, bool is_pooled, int count, int concurrency) {
  // The pooled run leaves its set-up and warm-up out of the time: only the calls count.
  Run run;
  if (is_pooled)
    run = co_await pooled(entry, count, concurrency);
  else
    run = co_await fresh(entry, count, concurrency);
  std::vector<double>& latencies = run.latencies;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  Measured out;
  out.calls_per_second = static_cast<double>(latencies.size()) / run.seconds;
  out.p50_us = at(0.5);
  out.p99_us = at(0.99);
  co_return out;
}

// The sockets this process holds now.
int open_sockets() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec).string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

struct Burst {
  int calls = 0;
  int answered = 0;
  int failed = 0;
  int peak_sockets = 0;
  double seconds = 0;
  double slowest_failure_s = 0;
  std::string error;
};

// One call of the burst: its failure's text, or none.
rt::Awaitable<std::optional<std::string>> burst_call(SessionPtr session, std::string tool, rt::Map arguments,
                                                     Burst& out, Clock::time_point start) {
  try {
    (void)co_await session->call_tool(tool, arguments);
    // Counted as calls end too, the loop being too busy for the timer then.
    if (++out.answered % 50 == 0) out.peak_sockets = std::max(out.peak_sockets, open_sockets());
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    out.slowest_failure_s =
        std::max(out.slowest_failure_s, std::chrono::duration<double>(Clock::now() - start).count());
    co_return rt::error_text(error);
  }
  co_return std::nullopt;
}

// Counts the sockets every few milliseconds until cancelled.
rt::Awaitable<void> watch_sockets(Burst& out) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    out.peak_sockets = std::max(out.peak_sockets, open_sockets());
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

rt::Awaitable<Burst> burst(rt::Map entry, int count, std::string tool, rt::Map arguments) {
  MCPSessionPool pool;
  rt::Map servers{{"bench", rt::Value(entry)}};
  co_await pool.initialize_all_sessions(servers);
  SessionPtr session = pool.get_session("bench");
  Burst out;
  rt::Task<void> watch = rt::spawn(watch_sockets(out));
  const auto start = Clock::now();
  std::vector<rt::Task<std::optional<std::string>>> calls;
  for (int i = 0; i < count; ++i)
    calls.push_back(rt::spawn(burst_call(session, tool, arguments, out, start)));
  std::vector<std::optional<std::string>> errors = co_await rt::gather(std::move(calls));
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  watch.cancel();
  out.calls = count;
  for (const auto& error : errors) {
    if (!error) continue;
    if (out.failed++ == 0) out.error = *error;
  }
  co_await pool.close_all_sessions();
  co_return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* usage =
      "usage: mcp_session_bench stdio pooled|fresh COUNT [CONCURRENCY]\n"
      "       mcp_session_bench streamable-http URL pooled|fresh COUNT [CONCURRENCY]\n"
      "       mcp_session_bench streamable-http|sse URL burst COUNT [TOOL [ARGUMENTS_JSON [ENTRY_JSON]]]\n";
  rt::Map entry;
  size_t next = 1;
  if (!args.empty() && args[0] == "stdio") {
    entry =
        rt::Map{{"command", "node"},
                {"args", rt::Value(rt::List{"--no-warnings", "bench/mcp_bench_sdk_server.mjs", "stdio"})}};
  } else if (args.size() > 1 && (args[0] == "streamable-http" || args[0] == "sse")) {
    entry = rt::Map{{"url", args[1]}, {"transport", args[0]}};
    next = 2;
  } else {
    std::cerr << usage;
    return 2;
  }
  if (args.size() >= next + 2 && args[next] == "burst" && args[0] != "stdio") {
    const std::string tool = args.size() > next + 2 ? args[next + 2] : "echo";
    rt::Map arguments{{"message", "hello"}};
    if (args.size() > next + 3) arguments = rt::parse_json(args[next + 3]).as_map();
    if (args.size() > next + 4) {
      const rt::Value more = rt::parse_json(args[next + 4]);
      for (const auto& [key, value] : more.as_map()) entry.set(key, value);
    }
    Burst b;
    try {
      b = rt::run_blocking(burst(entry, std::stoi(args[next + 1]), tool, arguments));
    } catch (const std::exception& e) {
      std::cerr << "mcp_session_bench: " << e.what() << "\n";
      return 1;
    }
    std::printf(
        "{\"calls\": %d, \"failed\": %d, \"peak_sockets\": %d, \"peak_rss_kib\": %ld, "
        "\"seconds\": %.2f, \"slowest_failure_s\": %.2f, \"error\": %s}\n",
        b.calls, b.failed, b.peak_sockets, ornil::bench::peak_rss_kib(), b.seconds, b.slowest_failure_s,
        rt::dump_json(rt::Value(b.error)).c_str());
    return 0;
  }
  if (args.size() < next + 2 || (args[next] != "pooled" && args[next] != "fresh")) {
    std::cerr << usage;
    return 2;
  }
  const bool is_pooled = args[next] == "pooled";
  const int count = std::stoi(args[next + 1]);
  const int concurrency = args.size() > next + 2 ? std::max(1, std::stoi(args[next + 2])) : 1;
  Measured m;
  try {
    m = rt::run_blocking(measure(entry, is_pooled, count, concurrency));
  } catch (const std::exception& e) {
    std::cerr << "mcp_session_bench: " << e.what() << "\n";
    return 1;
  }
  std::printf("{\"calls_per_second\": %.1f, \"p50_us\": %.1f, \"p99_us\": %.1f}\n", m.calls_per_second,
              m.p50_us, m.p99_us);
  return 0;
}
