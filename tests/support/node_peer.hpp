// A Node script from tests/peers run as a child process, with pipes to its stdin and stdout.
// Tests run from the repository root, where tests/peers/node_modules holds the peers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace ornil::testing {

class NodePeer {
 public:
  explicit NodePeer(std::vector<std::string> args) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    args.insert(args.begin(), "node");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = fdopen(from_child[0], "r");
    if (failed != 0) throw std::runtime_error("cannot start node");
  }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  ~NodePeer() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_) fclose(stdout_);
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
      }
    }
  }

  // One line of the child's output without its line end; empty at its end.
  std::string read_line() {
    std::string line;
    for (int c; (c = fgetc(stdout_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

  // One line to the child's input.
  void write_line(std::string_view line) {
    std::string out(line);
    out += '\n';
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(stdin_, out.data() + done, out.size() - done);
      if (n <= 0) throw std::runtime_error("cannot write to the child");
      done += static_cast<size_t>(n);
    }
  }
  // Ends the child's input.
  void close_input() {
    if (stdin_ >= 0) close(std::exchange(stdin_, -1));
  }
  // The child's output for a reader of one's own (AsyncLineReader); read_line and read_all must
  // not be used then.
  int stdout_fd() const { return fileno(stdout_); }

  // The rest of the child's output, once it has closed it.
  std::string read_all() {
    std::string out;
    for (int c; (c = fgetc(stdout_)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

}  // namespace ornil::testing
