// Our server over stdio: our client spawning the test server program, and the server in-process on
// pipes fed lines no client should send.
#include "platform/mcp/server/stdio_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/mcp/transports/stdio_transport.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_mcp/server_conversation.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using ornil::testing::run;

TEST(StdioServer, ServesOurClientAndExitsWhenItsInputCloses) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("mcp.stdio"));
  run([]() -> rt::Awaitable<bool> {
    mcp::StdioServerParameters params;
    params.command = MCP_TEST_SERVER;
    params.args = {"stdio"};
    auto transport = co_await mcp::StdioTransport::open(params);
    co_await ornil::testing::converse_with_test_server(transport);
    const int pid = transport->pid();
    co_await transport->close();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(transport->pid(), -1);  // reaped
    co_return true;
  });
  // It left on end of input: close() needed no signal.
  for (const std::string& message : logs.messages())
    EXPECT_EQ(message.find("SIGTERM"), std::string::npos) << message;
}

// Pipes both ways: what the test writes is the server's input; its output is read back once it ends.
struct Pipes {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  Pipes() {
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~Pipes() {
    for (int fd : {input[0], input[1], output[0], output[1]})
      if (fd >= 0) ::close(fd);
  }
  void write_all(const std::string& text) {
    ASSERT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void end_input() { ::close(std::exchange(input[1], -1)); }
  std::vector<rt::Value> output_lines() {
    ::close(std::exchange(output[1], -1));
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
    std::vector<rt::Value> lines;
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(rt::parse_json(std::string_view(all).substr(start, end - start)));
    return lines;
  }
};

TEST(StdioServer, AnswersBadLinesWithErrorsAndGoesOnReading) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
  Pipes pipes;
  const std::string secret_argument = "hunter2";
  pipes.write_all("this is not json " + secret_argument + "\n");
  pipes.write_all("{\"jsonrpc\": \"1.0\", \"id\": 1, \"method\": \"ping\"}\n");
  // Invalid requests whose id can be read get it back; one that cannot be read is answered with null.
  pipes.write_all("{\"jsonrpc\":\"2.0\",\"id\":\"five\",\"method\":5}\n");
  pipes.write_all("{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\",\"params\":[1]}\n");
  pipes.write_all("{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}\n");
  pipes.write_all("[]\n");
  pipes.write_all("\r\n   \n");  // blank lines are nothing at all
  pipes.write_all("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"params\":{\"pad\":\"" +
                  std::string(300, 'x') + "\"}}\n");
  pipes.write_all(
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"message\":\"" +
      secret_argument + "\"}}}\r\n");
  pipes.write_all(
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}");  // the last line may lack its newline
  pipes.end_input();

  auto server = ornil::testing::make_test_server();
  mcp::StdioServeOptions options;
  options.input_fd = pipes.input[0];
  options.output_fd = pipes.output[1];
  options.max_line_bytes = 256;
  run([server, options]() -> rt::Awaitable<bool> {
    co_await mcp::serve_stdio(server, options);
    co_return true;
  });

  std::vector<rt::Value> lines = pipes.output_lines();
  ASSERT_EQ(lines.size(), 9u);
  auto error_code = [](const rt::Value& line) { return line.at("error").at("code").as_int(); };
  EXPECT_EQ(error_code(lines[0]), mcp::PARSE_ERROR);
  EXPECT_TRUE(lines[0].at("id").is_null());
  for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(error_code(lines[i]), mcp::INVALID_REQUEST) << i;
  EXPECT_EQ(lines[1].at("id").as_int(), 1);
  EXPECT_EQ(lines[2].at("id").as_text(), "five");
  EXPECT_EQ(lines[3].at("id").as_int(), 6);
  EXPECT_TRUE(lines[4].at("id").is_null());
  EXPECT_TRUE(lines[5].at("id").is_null());  // an empty batch
  EXPECT_EQ(lines[6].at("id").as_int(), 2);  // the line over the limit: its id read as it passed
  EXPECT_EQ(lines[7].at("id").as_int(), 3);
  EXPECT_EQ(lines[7].at("result").at("content").as_list().at(0).at("text").as_text(), "Echo: hunter2");
  EXPECT_EQ(lines[8].at("id").as_int(), 4);
  // What was refused is logged, never what it held.
  for (const auto& line : logs.handler().lines())
    EXPECT_EQ(line.find(secret_argument), std::string::npos) << line;
}

// A client that writes requests without reading the answers: once the answers back up, the server
// stops reading, so the pipe fills and the client's writes wait, instead of the server taking in
// every request. Once the client reads, every request is answered.
TEST(StdioServer, StopsReadingWhileItsAnswersBackUp) {
  Pipes pipes;
  for (int fd : {pipes.input[1], pipes.output[1]})
    ::fcntl(fd, F_SETPIPE_SZ, 4096);  // a small flood fills them
  auto server = ornil::testing::make_test_server();
  mcp::StdioServeOptions options;
  options.input_fd = pipes.input[0];
  options.output_fd = pipes.output[1];
  std::thread serving([server, options] {
    run([server, options]() -> rt::Awaitable<bool> {
      co_await mcp::serve_stdio(server, options);
      co_return true;
    });
  });
  auto ping = [](size_t id) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}\n";
  };
  // One answer read first: the server is up and holds its own copies of the descriptors.
  pipes.write_all(ping(0));
  char first[256];
  EXPECT_GT(::read(pipes.output[0], first, sizeof first), 0);

  ::fcntl(pipes.input[1], F_SETFL, O_NONBLOCK);
  size_t sent = 1;
  size_t written = 0;
  while (written < 512 * 1024) {
    const std::string line = ping(sent);
    // Shorter than PIPE_BUF: the whole line goes, or none of it.
    const ssize_t n = ::write(pipes.input[1], line.data(), line.size());
    if (n > 0) {
      ++sent;
      written += static_cast<size_t>(n);
      continue;
    }
    if (errno != EAGAIN) {
      ADD_FAILURE() << "write: " << std::strerror(errno);
      break;
    }
    pollfd writable{pipes.input[1], POLLOUT, 0};
    if (::poll(&writable, 1, 200) == 0) break;  // the server has stopped reading
  }
  int waiting = 0;
  EXPECT_EQ(::ioctl(pipes.input[0], FIONREAD, &waiting), 0);
  EXPECT_LT(written - static_cast<size_t>(waiting), 64u * 1024) << "taken in by the server";

  pipes.end_input();
  std::vector<rt::Value> lines = pipes.output_lines();
  serving.join();
  EXPECT_EQ(lines.size() + 1, sent);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].at("id").as_int(), static_cast<int64_t>(i + 1));
}

// The server's descriptors are open files it shares (a terminal with its standard error, a pipe its
// parent also writes to): serving leaves them blocking, so everyone else's writes wait for a client
// that is behind instead of failing. An answer larger than the pipe still goes out whole.
TEST(StdioServer, LeavesItsDescriptorsBlockingAndWritesAnAnswerLargerThanThePipe) {
  Pipes pipes;
  ::fcntl(pipes.output[1], F_SETPIPE_SZ, 4096);
  auto server = ornil::testing::make_test_server();
  mcp::StdioServeOptions options;
  options.input_fd = pipes.input[0];
  options.output_fd = pipes.output[1];
  std::thread serving([server, options] {
    run([server, options]() -> rt::Awaitable<bool> {
      co_await mcp::serve_stdio(server, options);
      co_return true;
    });
  });
  pipes.write_all("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  char first[256];
  EXPECT_GT(::read(pipes.output[0], first, sizeof first), 0);  // up, holding its copies
  for (int fd : {pipes.input[0], pipes.output[1]}) EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
  const std::string message(256 * 1024, 'x');
  pipes.write_all(
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\","
      "\"arguments\":{\"message\":\"" +
      message + "\"}}}\n");
  pipes.end_input();
  std::vector<rt::Value> lines = pipes.output_lines();
  serving.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("result").at("content").as_list().at(0).at("text").as_text(), "Echo: " + message);
}

}  // namespace
