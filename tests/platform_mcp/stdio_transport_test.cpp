// The stdio transport against small shell scripts: framing of what a child writes, the environment
// it gets, and how it is stopped.
#include "platform/mcp/transports/stdio_transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/mcp/client/client_session.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using ornil::testing::failure_of;
using ornil::testing::run;

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

mcp::StdioServerParameters shell(std::string script) {
  mcp::StdioServerParameters p;
  p.command = "sh";
  p.args = {"-c", std::move(script)};
  p.close_timeout = 0.2;
  p.terminate_timeout = 0.2;
  return p;
}

// A server whose output the test writes: the child waits for a line on a FIFO before it runs
// `after`, reading nothing meanwhile, and flood() writes to the child's standard output itself
// (through /proc, without blocking) until no write has gone for 200 ms: our reader has stopped.
// What was written by then is what the client took in, and what the pipe (4 KiB) holds.
class FloodedServer {
 public:
  FloodedServer() { ::mkfifo(fifo().c_str(), 0600); }
  ~FloodedServer() { end_flood(); }
  FloodedServer(const FloodedServer&) = delete;
  FloodedServer& operator=(const FloodedServer&) = delete;

  mcp::StdioServerParameters parameters(const std::string& after) const {
    return shell("read go < '" + fifo() + "'\n" + after);
  }

  struct Written {
    size_t lines = 0;
    size_t bytes = 0;
  };
  // Run on a worker: line(0), line(1), ... (each shorter than PIPE_BUF, so written whole or not at
  // all) to the output of process `pid` until `cap` bytes have gone or the writes have stopped.
  Written flood(int pid, const std::function<std::string(size_t)>& line, size_t cap) {
    output_ = ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
    ::fcntl(output_, F_SETPIPE_SZ, 4096);
    Written written;
    while (written.bytes < cap) {
      const std::string text = line(written.lines);
      const ssize_t n = ::write(output_, text.data(), text.size());
      if (n > 0) {
        ++written.lines;
        written.bytes += static_cast<size_t>(n);
        continue;
      }
      if (errno != EAGAIN) break;
      pollfd writable{output_, POLLOUT, 0};
      if (::poll(&writable, 1, 200) == 0) break;  // nothing has moved for a while: held back
    }
    return written;
  }
  void end_flood() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  // Lets the child go on to `after`.
  void go() const {
    const int fd = ::open(fifo().c_str(), O_WRONLY);  // the child waits in its open of the FIFO
    EXPECT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }

 private:
  std::string fifo() const { return (dir_.path() / "go").string(); }

  ornil::testing::TempDir dir_;
  int output_ = -1;
};

constexpr size_t FLOOD_CAP = 16u << 20;
// Far above what the client may take in (its queue, a read's worth of lines, the pipes), far below
// the cap an unbounded reader reaches.
constexpr size_t FLOOD_BOUND = 1u << 20;

// A server that writes messages faster than anyone takes them (here nobody calls receive): the
// transport stops reading once its queue is full, so the server's pipe fills and holds it back, and
// once it lets up every message is received, in order.
TEST(StdioTransport, StopsReadingWhileItsMessagesWaitUnreceivedAndLosesNone) {
  run([]() -> rt::Awaitable<bool> {
    FloodedServer server;
    auto transport = co_await mcp::StdioTransport::open(server.parameters("exit 0"));
    const int pid = transport->pid();
    auto note = [](size_t n) {
      return R"({"jsonrpc":"2.0","method":"notifications/message","params":{"n":)" + std::to_string(n) +
             "}}\n";
    };
    const FloodedServer::Written written =
        co_await rt::to_thread([&] { return server.flood(pid, note, FLOOD_CAP); });
    EXPECT_LT(written.bytes, FLOOD_BOUND) << "taken in while nobody received";
    server.end_flood();
    server.go();  // the server exits with messages still in its pipe: they come all the same
    size_t in_order = 0;
    for (size_t n = 0; n < written.lines; ++n) {
      std::optional<mcp::JsonRpcMessage> message = co_await transport->receive();
      const auto* notification = message ? std::get_if<mcp::JsonRpcNotification>(&*message) : nullptr;
      if (notification && notification->params->at("n").as_int() == static_cast<int64_t>(n)) ++in_order;
    }
    EXPECT_EQ(in_order, written.lines);
    EXPECT_THROW((void)co_await transport->receive(), rt::ConnectionError);  // the server process exited
    co_await transport->close();
    co_return true;
  });
}

// A server that floods the session with pings and reads none of the answers: the session answers
// at most MAX_ANSWERS_IN_FLIGHT at once and reads no further meanwhile, so the flood is held back
// by the pipes; a request of ours times out saying why, and once the server reads again the
// session goes on.
TEST(StdioTransport, ASessionFloodedWithRequestsIsHeldBackAndGoesOnOnceTheServerReads) {
  run([]() -> rt::Awaitable<bool> {
    FloodedServer server;
    // Once let go, the server reads its input and answers our pings.
    auto transport = co_await mcp::StdioTransport::open(server.parameters(R"sh(
while IFS= read -r line; do
  case "$line" in
    *'"method":"ping"'*)
      id=$(printf '%s\n' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
      printf '{"jsonrpc":"2.0","id":%s,"result":{}}\n' "$id";;
  esac
done)sh"));
    const int pid = transport->pid();
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    auto ping = [](size_t) {
      return std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                         "\n");
    };
    const FloodedServer::Written written =
        co_await rt::to_thread([&] { return server.flood(pid, ping, FLOOD_CAP); });
    EXPECT_LT(written.bytes, FLOOD_BOUND) << "taken in while the answers could not go";

    const std::exception_ptr failure = co_await failure_of(session.send_request("ping", std::nullopt, 0.2));
    EXPECT_EQ(rt::error_type_name(failure), "TimeoutError");
    EXPECT_EQ(rt::error_text(failure),
              "Timed out while waiting for response to ping. Waited 0.2 seconds. The server sent requests "
              "faster than it read our answers to them (64 waiting to be sent).");

    server.end_flood();
    server.go();
    co_await session.ping();
    EXPECT_FALSE(session.closed());
    co_await session.close();
    co_await transport->close();
    co_return true;
  });
}

TEST(StdioTransport, ChildEnvironmentIsTheSafeBaseAndTheGivenVariablesOnly) {
  ornil::testing::ScopedEnv secret("MCP_TEST_SECRET", "hunter2");
  std::vector<std::pair<std::string, std::string>> given{{"GIVEN", "yes"}, {"PATH", "/only/here"}};
  auto env = mcp::child_environment(given);
  auto value = [&env](const std::string& name) -> std::optional<std::string> {
    for (const auto& [k, v] : env)
      if (k == name) return v;
    return std::nullopt;
  };
  EXPECT_EQ(value("GIVEN"), "yes");
  EXPECT_EQ(value("PATH"), "/only/here");
  EXPECT_FALSE(value("MCP_TEST_SECRET"));
  EXPECT_FALSE(mcp::child_environment(std::nullopt).empty());  // PATH at least
}

TEST(StdioTransport, SkipsGarbageLinesKeepsMessagesAndLogsStderr) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    auto transport = co_await mcp::StdioTransport::open(
        shell("echo 'some log' >&2; echo 'not json'; echo '[1,2'; "
              "echo '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}'; "
              "read line; echo \"$line\" | sed 's/\"method\":\"ping\"/\"result\":{}/'"));
    co_await transport->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{5}), "ping", std::nullopt));
    auto note = co_await transport->receive();
    EXPECT_EQ(std::get<mcp::JsonRpcNotification>(*note).method, "notifications/message");
    auto reply = co_await transport->receive();
    EXPECT_EQ(std::get<mcp::JsonRpcResponse>(*reply).id, mcp::RequestId(int64_t{5}));
    // The child has exited by itself: its output ended without our close.
    try {
      (void)co_await transport->receive();
      ADD_FAILURE() << "expected the end of the connection";
    } catch (const rt::ConnectionError& e) {
      EXPECT_STREQ(e.what(), "The server process exited");
    }
    co_await transport->close();
    auto warnings = logs.messages(rt::logging::WARNING);
    EXPECT_EQ(
        std::count_if(warnings.begin(), warnings.end(),
                      [](const std::string& m) { return m.rfind("Skipped a line from the server", 0) == 0; }),
        2);
    auto info = logs.messages(rt::logging::INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "Server stderr: some log"), info.end());
    co_return true;
  });
}

TEST(StdioTransport, CloseTerminatesAChildThatIgnoresTheEndOfItsInput) {
  run([]() -> rt::Awaitable<bool> {
    // The first ignores end of input; the second ignores SIGTERM as well.
    std::vector<std::string> scripts;
    scripts.emplace_back("while true; do sleep 0.05; done");
    scripts.emplace_back("trap '' TERM; while true; do sleep 0.05; done");
    // Counted after each run: the loop's reactor opens its own descriptors on the first one.
    std::vector<size_t> descriptors;
    for (const auto& script : scripts) {
      auto transport = co_await mcp::StdioTransport::open(shell(script));
      const int pid = transport->pid();
      co_await transport->close();
      EXPECT_EQ(::kill(pid, 0), -1) << script;  // reaped: no such process
      EXPECT_FALSE(co_await transport->receive());
      descriptors.push_back(open_descriptors());
    }
    EXPECT_EQ(descriptors.at(0), descriptors.at(1));  // no pipe left behind
    co_return true;
  });
}

TEST(StdioTransport, AServerThatExitsEndsTheConnectionAtOnceEvenWhileItsChildHoldsThePipe) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    // The server leaves a process behind that keeps its output open, and exits on our request.
    auto transport =
        co_await mcp::StdioTransport::open(shell("sleep 30 & echo \"child $!\" >&2; read line; exit 3"));
    const int pid = transport->pid();
    mcp::ClientSession session(transport);
    EXPECT_FALSE(transport->ended());
    std::string error;
    try {
      // Bounded only so that a regression fails here rather than after the left-behind process.
      rt::Awaitable<void> ping = session.ping();
      co_await rt::wait_for(std::move(ping), 10.0);
    } catch (const rt::ConnectionError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Connection closed: The server process exited");
    co_await transport->wait_ended();
    // Reaped at once: no zombie waits for close().
    EXPECT_EQ(transport->pid(), -1);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_THROW(co_await transport->send(mcp::JsonRpcNotification("x", std::nullopt)), rt::ConnectionError);
    co_await transport->close();
    for (const auto& line : logs.messages(rt::logging::INFO))
      if (line.rfind("Server stderr: child ", 0) == 0) ::kill(std::stoi(line.substr(21)), SIGKILL);
    co_return true;
  });
}

// The error names the command and why; a name (no "/") that is not found says where it was looked
// for, which a reader may not know, and that a path finds a program elsewhere.
TEST(StdioTransport, ACommandThatCannotStartIsAConnectionError) {
  run([]() -> rt::Awaitable<bool> {
    mcp::StdioServerParameters p;
    struct Case {
      std::string command;
      std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"/nonexistent/mcp-server",
              "Could not start the server command '/nonexistent/mcp-server': [Errno 2] No such file or "
              "directory: '/nonexistent/mcp-server'"},
             {"no-such-mcp-server",
              "Could not start the server command 'no-such-mcp-server': [Errno 2] No such file or "
              "directory: 'no-such-mcp-server' (looked up on PATH; a path to the program works too)"},
         }) {
      p.command = c.command;
      try {
        (void)co_await mcp::StdioTransport::open(p);
        ADD_FAILURE() << "expected ConnectionError for " << c.command;
      } catch (const rt::ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    p.command = "";
    try {
      (void)co_await mcp::StdioTransport::open(p);
      ADD_FAILURE() << "expected ValueError";
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), "Command is required for stdio transport");
    }
    co_return true;
  });
}

// Two calls in flight: the answer to "lost" is a line over the limit with its id last (the order the
// protocol's own SDK writes), the one to "fine" a plain answer. The first fails at once, naming the
// method, without waiting for its time-out; the second gets its answer.
TEST(StdioTransport, AnAnswerTooLongToReadFailsItsRequestAtOnceAndTheOthersGoOn) {
  run([]() -> rt::Awaitable<bool> {
    mcp::StdioServerParameters p = shell(R"sh(
while IFS= read -r line; do
  id=$(printf '%s\n' "$line" | sed -n 's/^{"jsonrpc":"2.0","id":\([0-9]*\),.*/\1/p')
  case "$line" in
    *'"name":"lost"'*)
      printf '{"result":{"content":[{"type":"text","text":"%s"}]},"jsonrpc":"2.0","id":%s}\n' "$(head -c 1000 /dev/zero | tr '\0' x)" "$id";;
    *'"name":"fine"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"fine"}]}}\n' "$id";;
  esac
done)sh");
    p.max_line_bytes = 256;
    auto transport = co_await mcp::StdioTransport::open(p);
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    rt::Task<std::exception_ptr> lost = rt::spawn(failure_of(session.call_tool("lost")));
    rt::Task<mcp::CallToolResult> fine = rt::spawn(session.call_tool("fine"));
    const std::exception_ptr failure = co_await lost.wait();
    EXPECT_EQ(rt::error_type_name(failure), "ConnectionError");
    EXPECT_EQ(rt::error_text(failure).rfind("The response to tools/call was lost: Line of ", 0), 0u)
        << rt::error_text(failure);
    EXPECT_EQ(ornil::testing::text_of(co_await fine.wait()), "fine");
    EXPECT_FALSE(session.closed());
    co_await session.close();
    co_await transport->close();
    co_return true;
  });
}

// A server that never reads its input: our write of a large request blocks once the pipe is full,
// and the request's time-out bounds that too. Closing then ends the write and reaps the child.
TEST(StdioTransport, ATimeOutBoundsASendTheServerNeverReads) {
  run([]() -> rt::Awaitable<bool> {
    auto transport = co_await mcp::StdioTransport::open(shell("sleep 10"));
    const int pid = transport->pid();
    mcp::ClientSession session(transport, {.request_timeout = 0.2});
    rt::Map args{{"message", std::string(1 << 20, 'x')}};
    const std::exception_ptr failure = co_await failure_of(session.call_tool("echo", args));
    EXPECT_EQ(rt::error_type_name(failure), "TimeoutError");
    EXPECT_EQ(rt::error_text(failure),
              "Timed out while waiting for response to tools/call. Waited 0.2 seconds.");
    // A notification waits for no answer, but its write is bounded all the same.
    rt::Map data{{"data", std::string(1 << 20, 'x')}};
    const std::exception_ptr unsent =
        co_await failure_of(session.send_notification("notifications/message", data));
    EXPECT_EQ(rt::error_type_name(unsent), "TimeoutError");
    EXPECT_EQ(rt::error_text(unsent), "Timed out while sending notifications/message. Waited 0.2 seconds.");
    co_await session.close();
    co_await transport->close();
    EXPECT_EQ(::kill(pid, 0), -1);
    co_return true;
  });
}

// Reading the server's output can fail by more than the pipe: here the warning of a skipped line
// raises, as a faulty log filter makes it. The connection then ends with that cause, and the call
// waiting for its answer fails at once, not at its time-out.
TEST(StdioTransport, AFailureWhileReadingEndsTheConnectionAndFailsTheCallsInFlightAtOnce) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::RaisingLogFilter raising(rt::logging::get_logger("mcp.stdio"),
                                             "Skipped a line from the server");
    auto transport = co_await mcp::StdioTransport::open(shell("read line; echo 'not json'; exec sleep 30"));
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    // Bounded below the request's time-out, so that a regression fails here rather than there.
    rt::Awaitable<void> ping = session.ping();
    const std::exception_ptr failure = co_await failure_of(rt::wait_for(std::move(ping), 10.0));
    EXPECT_EQ(rt::error_type_name(failure), "ConnectionError");
    EXPECT_EQ(rt::error_text(failure),
              "Connection closed: The server's output could not be read: the log filter failed");
    EXPECT_EQ(raising.raised(), 1);
    EXPECT_TRUE(transport->ended());
    EXPECT_THROW(co_await transport->send(mcp::JsonRpcNotification("x", std::nullopt)), rt::ConnectionError);
    co_await transport->close();
    co_return true;
  });
}

// The server's standard error is read on when a line of it cannot be logged (its record raises, as
// a faulty log filter makes it): a server that writes more there than the pipe holds (64 KiB), as
// this one does before it reads its request, would otherwise block on it and answer nothing.
TEST(StdioTransport, AStderrLineThatCannotBeLoggedLeavesThePipeReadAndTheServerAnswering) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp.stdio"));
    ornil::testing::RaisingLogFilter raising(rt::logging::get_logger("mcp.stdio"), "Server stderr: first");
    auto transport = co_await mcp::StdioTransport::open(
        shell("echo first >&2; yes more | head -n 20000 >&2; "
              "read line; echo \"$line\" | sed 's/\"method\":\"ping\"/\"result\":{}/'; exec sleep 30"));
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    // Bounded below the request's time-out, so that a regression fails here rather than there.
    rt::Awaitable<void> ping = session.ping();
    const std::exception_ptr failure = co_await failure_of(rt::wait_for(std::move(ping), 10.0));
    EXPECT_FALSE(failure) << rt::error_type_name(failure) << ": " << rt::error_text(failure);
    EXPECT_EQ(raising.raised(), 1);
    const std::vector<std::string> lines = logs.messages(rt::logging::INFO);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Server stderr: more"), lines.end());
    co_await session.close();
    co_await transport->close();
    co_return true;
  });
}

}  // namespace
