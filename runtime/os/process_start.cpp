/*
 * Starts a child with posix_spawnp, its standard streams joined to new pipes, /dev/null or
 * descriptors of ours. start_process prepares pipes and settings in objects that release them, so
 * a failure on the way closes what was made. On success our pipe ends move into the
 * StartedProcess, and the child's ends close here as the function returns.
 */
#include "runtime/os/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"

extern char** environ;

namespace ornil::rt {

namespace {

// Writing to a child that has gone must fail the write, not kill this process.
void ignore_sigpipe() {
  // A static's initialiser runs once even when threads race here, so a later start does not
  // replace a SIGPIPE handler set since.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Both ends of a new pipe, closed with it unless taken.
struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
  Pipe() {
    int fds[2];
    // Close-on-exec from creation: a program another thread starts meanwhile would otherwise
    // inherit a write end, and the reader would not see the end of input while it ran.
    if (::pipe2(fds, O_CLOEXEC) != 0) raise_os_error(errno, "pipe");
    read = FileDescriptor(fds[0]);
    write = FileDescriptor(fds[1]);
  }
};

// posix_spawn's settings, freed on every way out.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and SIGPIPE at its default, whatever we set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // effect of ignore_sigpipe.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// The result points into `texts`, which must outlive it unchanged; the null marks the end of the
// array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Killed by signal 9 gives {0, 9}, returncode -9; exit code 3 gives {3, 0}.
ExitStatus exit_status_of(int wait_status) noexcept {
  if (WIFSIGNALED(wait_status)) return ExitStatus{0, WTERMSIG(wait_status)};
  return ExitStatus{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0, 0};
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void FileDescriptor::reset() noexcept {
  // release leaves -1 behind, so a second reset closes nothing.
  if (fd_ >= 0) ::close(release());
}

StartedProcess start_process(const ChildOptions& options) {
  if (options.argv.empty() || options.argv.front().empty())
    throw ValueError("a child process needs a program to run");
  // Said of the directory, not of the program the host would blame.
  if (!options.cwd.empty() && ::access(options.cwd.c_str(), X_OK) != 0) raise_os_error(errno, options.cwd);
  ignore_sigpipe();
  std::optional<Pipe> in, err;
  Pipe out;
  if (options.pipe_input) in.emplace();
  if (options.pipe_errors) err.emplace();
  SpawnSettings settings;
  if (in)
    posix_spawn_file_actions_adddup2(&settings.actions, in->read.get(), 0);
  else
    posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy dup2 makes is not close-on-exec, so it outlives the exec while the original end does
  // not.
  posix_spawn_file_actions_adddup2(&settings.actions, out.write.get(), 1);
  if (err)
    posix_spawn_file_actions_adddup2(&settings.actions, err->write.get(), 2);
  else if (options.errors_to >= 0)
    posix_spawn_file_actions_adddup2(&settings.actions, options.errors_to, 2);
  // Descriptors of ours without close-on-exec (sockets among them) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  // Actions run in the order added, before the exec: the copies precede the closing of everything
  // from 3 up, and a relative program path is resolved from `cwd`.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&settings.actions, options.cwd.c_str());

  std::vector<std::string> argv_text = options.argv;
  std::vector<char*> argv = pointers(argv_text);
  std::vector<std::string> env_text;
  if (options.env)
    for (const auto& [name, value] : *options.env) env_text.push_back(name + "=" + value);
  // Taken only once env_text is complete, since growing it could move the strings.
  std::vector<char*> envp = pointers(env_text);

  const std::string& program = options.argv.front();
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  const int failed = ::posix_spawnp(&pid, program.c_str(), &settings.actions, &settings.attributes,
                                    argv.data(), options.env ? envp.data() : environ);
  if (failed != 0) raise_os_error(failed, program);

  StartedProcess started;
  started.pid = pid;
  if (in) started.input = std::move(in->write);
  started.output = std::move(out.read);
  if (err) started.errors = std::move(err->read);
  return started;
}

}  // namespace ornil::rt
