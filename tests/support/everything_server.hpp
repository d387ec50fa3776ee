// The official "everything" MCP server from npm (tests/peers), for the tests that run our clients
// against it: over stdio (EVERYTHING_SERVER is its script) or in one of its HTTP modes on a loopback
// port, which restart() keeps, so a client can find the server again where it was.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ornil::testing {

// Relative to the repository root, where the tests run.
inline const std::string EVERYTHING_SERVER =
    "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Preloaded into the server: it says "READY <port>" once it really listens (report_port.cjs).
inline const std::string REPORT_PORT = "./tests/support/report_port.cjs";

// The everything server in one of its HTTP modes ("sse", "streamableHttp"), started at construction
// on the port the system gives it (port 0, so no other process can take it first), ready once it has
// said so on standard error; killed at destruction.
class EverythingHttpServer {
 public:
  explicit EverythingHttpServer(const std::string& mode) : mode_(mode) { start(); }
  ~EverythingHttpServer() { kill(); }
  EverythingHttpServer(const EverythingHttpServer&) = delete;
  EverythingHttpServer& operator=(const EverythingHttpServer&) = delete;

  // Kills the server (its sessions die with it) and starts a new one on the same port.
  void restart() {
    kill();
    start();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void start() {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("PORT=" + std::to_string(port_));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{"node", "--require", REPORT_PORT, EVERYTHING_SERVER, mode_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (failed != 0) {
      ::close(err[0]);
      throw std::runtime_error("cannot start node");
    }
    // Ready when it says READY with its port; give up after 30 seconds of silence.
    std::string seen;
    char buffer[512];
    pollfd pfd{err[0], POLLIN, 0};
    bool ready = false;
    while (!ready) {
      if (const size_t line = seen.find("READY "); line != std::string::npos) {
        if (const size_t end = seen.find('\n', line); end != std::string::npos) {
          port_ = std::stoi(seen.substr(line + 6, end - line - 6));
          ready = true;
          continue;
        }
      }
      if (::poll(&pfd, 1, 30000) <= 0) break;
      ssize_t n = ::read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    stderr_fd_ = err[0];  // kept open so the server never writes to a closed pipe
    if (!ready) {
      kill();
      throw std::runtime_error("the everything server (" + mode_ + ") did not start: " + seen);
    }
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(stderr_fd_);
    pid_ = -1;
  }

  std::string mode_;
  int port_ = 0;  // 0 until the first start, then the one it got, which a restart asks for again
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
};

}  // namespace ornil::testing
