// Starting a program by argv, never through a shell: the one way this library starts one. It
// returns at once with the child's process id and the descriptors of its pipes; watching its end
// and reaping it are the caller's: rt::ChildProcess does both on the loop, a blocking caller (a
// test driving a program) calls waitpid and reads exit_status_of.
//
//   StartedProcess child = start_process({.argv = {"cat"}, .pipe_errors = false});
//   ::write(child.input.get(), "hi\n", 3);
//
// The child gets exactly the environment it is given (none: ours as it is), starts in `cwd` (empty:
// ours), with no blocked signals and SIGPIPE at its default, and inherits no descriptor of ours but
// its pipes, and our standard error when its own is not piped. Writing to a child that has gone
// fails the write (EPIPE); it never kills this process.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ornil::rt {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
  std::vector<std::string> argv;              // argv[0] is the program, looked up on PATH when it has no "/"
  std::optional<EnvironmentVariables> env{};  // none: this process's environment as it is
  bool pipe_input = true;                     // false: its standard input reads /dev/null
  bool pipe_errors = true;                    // false: its standard error is ours, or `errors_to`
  int errors_to = -1;                         // unpiped, a descriptor of ours its standard error goes to
  std::string cwd{};  // the directory it starts in (a relative program path is taken from there); empty: ours
};

struct ExitStatus {
  int code = 0;    // the exit code; 0 when a signal ended it
  int signal = 0;  // the signal that ended it; 0 when it exited
  // As the host reports it: the exit code, or minus the signal.
  int returncode() const noexcept { return signal != 0 ? -signal : code; }
  bool operator==(const ExitStatus&) const = default;
};

// The status waitpid reported, as an ExitStatus.
ExitStatus exit_status_of(int wait_status) noexcept;

// A descriptor of ours, closed with its owner; -1 when there is none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  // The descriptor, no longer closed by this object.
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

struct StartedProcess {
  int pid = -1;
  FileDescriptor input;   // its standard input; none when not piped
  FileDescriptor output;  // its standard output
  FileDescriptor errors;  // its standard error; none when not piped
};

// ValueError for an empty argv; the host's OSError kinds when it cannot be started:
// FileNotFoundError "[Errno 2] No such file or directory: '<program>'" (or '<cwd>' when that
// directory is missing), PermissionError, OSError.
StartedProcess start_process(const ChildOptions& options);

}  // namespace ornil::rt
