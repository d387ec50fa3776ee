// The official TypeScript SDK's client (tests/peers/mcp_client_check.mjs) against our test server
// program over stdio, SSE and streamable HTTP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/value/json.hpp"
#include "runtime/value/value.hpp"

extern char** environ;

namespace {

namespace rt = ornil::rt;

const std::string CLIENT_CHECK = "tests/peers/mcp_client_check.mjs";

// A child with its standard output on a pipe; killed and reaped at destruction.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (failed != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line of output; empty when none comes within 30 seconds.
  std::string first_line() {
    std::string line;
    char c;
    pollfd pfd{output_, POLLIN, 0};
    while (::poll(&pfd, 1, 30000) > 0 && ::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Everything up to the end of output, then the exit status.
  std::string all_output() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = status;
    return all;
  }
  int exit_status() const { return exit_status_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int exit_status_ = -1;
};

rt::Value run_check(std::vector<std::string> args) {
  std::vector<std::string> argv{"node", CLIENT_CHECK};
  argv.insert(argv.end(), args.begin(), args.end());
  Child check(argv);
  const std::string out = check.all_output();
  EXPECT_EQ(check.exit_status(), 0) << out;
  return rt::parse_json(out);
}

void expect_a_full_conversation(const rt::Value& seen) {
  ASSERT_FALSE(seen.contains("failure")) << seen.at("failure").as_text();
  EXPECT_EQ(seen.at("server").at("name").as_text(), "ornil-test-server");
  EXPECT_TRUE(seen.at("capabilities").contains("tools"));
  EXPECT_EQ(rt::dump_json(seen.at("tools")), R"(["echo", "add", "fail", "sleep"])");
  EXPECT_EQ(seen.at("echo_schema").at("required").as_list().at(0).as_text(), "message");
  EXPECT_TRUE(seen.at("echo_read_only").as_bool());
  EXPECT_EQ(seen.at("echo").at("text").as_text(), "Echo: from the SDK ✓");
  EXPECT_FALSE(seen.at("echo").at("isError").as_bool());
  EXPECT_EQ(seen.at("add").as_text(), "42");
  EXPECT_TRUE(seen.at("fail").at("isError").as_bool());
  EXPECT_EQ(seen.at("fail").at("text").as_text(), "Error executing tool fail: the tool failed on purpose");
  EXPECT_EQ(seen.at("unknown").at("error").at("code").as_int(), -32602);
  EXPECT_EQ(seen.at("prompts").at("error").at("code").as_int(), -32601);
}

TEST(SdkClientPeer, TalksToOurServerOverStdio) {
  rt::Value seen = run_check({"stdio", MCP_TEST_SERVER, "stdio"});
  expect_a_full_conversation(seen);
}

struct HttpCase {
  std::vector<std::string> server_args;
  std::string client_kind;
  std::string path;
};

TEST(SdkClientPeer, TalksToOurServerOverEachHttpTransport) {
  const std::vector<HttpCase> cases = {
      {{"sse"}, "sse", "/sse"},
      {{"streamable-http"}, "streamable-http", "/mcp"},
      {{"streamable-http", "--json"}, "streamable-http", "/mcp"},
  };
  for (const HttpCase& c : cases) {
    SCOPED_TRACE(c.server_args.back());
    std::vector<std::string> argv{MCP_TEST_SERVER};
    argv.insert(argv.end(), c.server_args.begin(), c.server_args.end());
    Child server(argv);
    const std::string port = server.first_line();
    ASSERT_FALSE(port.empty()) << "the server named no port";
    rt::Value seen = run_check({c.client_kind, "http://127.0.0.1:" + port + c.path});
    expect_a_full_conversation(seen);
    if (c.client_kind == "streamable-http") {
      EXPECT_TRUE(seen.at("session").as_bool());
    }
  }
}

}  // namespace
