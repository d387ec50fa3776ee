// Standard input (and any descriptor) read line by line on the loop: a pipe and a terminal through
// the reactor, a regular file through the worker pool; and a terminal written to on the loop.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/os/descriptor_io.hpp"
#include "runtime/os/line_input.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace asio = boost::asio;

constexpr std::string_view kText = "one\ntwo\r\n\nthree";
const std::vector<std::string> kLines{"one", "two", "", "three"};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    ASSERT_GT(n, 0);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

rt::Awaitable<std::vector<std::string>> read_lines(rt::DescriptorLineReader reader) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = co_await reader.read_line()) lines.push_back(std::move(*line));
  EXPECT_FALSE(co_await reader.read_line());  // the end stays the end
  co_return lines;
}

rt::Awaitable<std::vector<std::string>> read_descriptor(int fd) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await read_lines(rt::DescriptorLineReader(ex, fd));
}

rt::Awaitable<std::vector<std::string>> read_stdin() {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await read_lines(rt::StdinLineReader(ex));
}

// Standard input is `fd` while it lives.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(StdinLineReader, ReadsAPipeAndARegularFileLineByLineToTheirEnd) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  write_all(pipe_fds[1], kText);
  ::close(pipe_fds[1]);
  ornil::testing::TempDir dir;
  const int file = ::open(dir.write("input.txt", std::string(kText)).c_str(), O_RDONLY);
  for (const auto& [label, fd] : {std::pair{"pipe", pipe_fds[0]}, std::pair{"regular file", file}}) {
    SCOPED_TRACE(label);
    StdinFrom input(fd);
    EXPECT_EQ(rt::run(read_stdin()), kLines);
    ::close(fd);
  }
}

// A pseudo-terminal: `user` is the side the user types into and reads the screen from, `terminal`
// the program's standard input and output (one open file, as a login shell hands it on).
struct PseudoTerminal {
  PseudoTerminal() : user(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (user >= 0 && ::grantpt(user) == 0 && ::unlockpt(user) == 0)
      terminal = ::open(::ptsname(user), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    ::close(terminal);
    ::close(user);
  }
  int user;
  int terminal = -1;
};

TEST(StdinLineReader, ReadsATerminal) {
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0);
  write_all(pty.user, "typed\n");
  write_all(pty.user, "\x04");  // end of input at the start of a line, as Ctrl-D types it
  EXPECT_EQ(rt::run(read_descriptor(pty.terminal)), std::vector<std::string>{"typed"});
}

// The scheduling state of a thread of this process ('R' running, 'S' asleep, ...).
char thread_state(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

// The program writes to its terminal while a line is awaited and the user has paused the output
// (Ctrl-S); the user lets it go on (Ctrl-Q) once the write waits. Gives what the screen shows.
rt::Awaitable<std::string> write_while_paused(const PseudoTerminal& pty, const std::string& text) {
  auto ex = co_await asio::this_coro::executor;
  rt::DescriptorLineReader input(ex, pty.terminal);
  rt::Task<std::optional<std::string>> line = rt::spawn(input.read_line());
  co_await rt::sleep(0);  // the read is under way
  EXPECT_EQ(::fcntl(pty.terminal, F_GETFL) & O_NONBLOCK, 0);
  write_all(pty.user, "\x13");
  std::atomic<pid_t> writer_id = 0;
  std::atomic<bool> written = false;
  std::thread program([&] {
    writer_id = static_cast<pid_t>(::syscall(SYS_gettid));
    written = ::write(pty.terminal, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  });
  // Bounded: a write that fails ends the thread at once, one that waits puts it to sleep.
  for (int i = 0; i < 5000 && !written && (writer_id == 0 || thread_state(writer_id) != 'S'); ++i)
    ::poll(nullptr, 0, 1);
  write_all(pty.user, "\x11");
  program.join();
  EXPECT_TRUE(written) << "the write failed instead of waiting for the paused terminal";
  write_all(pty.user, "last\n");
  EXPECT_EQ(co_await line.wait(), "last");
  std::string screen(4096, '\0');
  const ssize_t n = ::read(pty.user, screen.data(), screen.size());
  screen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  co_return screen;
}

TEST(StdinLineReader, WaitingForALineLeavesTheTerminalsOutputWaitingWhileItIsPaused) {
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0);
  const std::string screen = rt::run(write_while_paused(pty, "Goodbye!"));
  EXPECT_EQ(screen.substr(0, 8), "Goodbye!") << screen;
}

rt::Awaitable<void> write_later(int fd) {
  co_await rt::sleep(0.05);
  write_all(fd, "late line\n");
  ::close(fd);
}

rt::Awaitable<std::vector<std::string>> read_while_the_loop_works(int read_end, int write_end) {
  rt::Task<void> writer = rt::spawn(write_later(write_end));
  rt::Awaitable<std::vector<std::string>> reading = read_descriptor(read_end);
  std::vector<std::string> lines = co_await rt::wait_for(std::move(reading), 5.0);
  co_await writer.wait();
  co_return lines;
}

TEST(StdinLineReader, WaitingForALineLeavesTheLoopFreeForOtherTasks) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The line is written by a task on the same loop: a reader that blocked the loop never gets it.
  EXPECT_EQ(rt::run(read_while_the_loop_works(pipe_fds[0], pipe_fds[1])),
            std::vector<std::string>{"late line"});
  ::close(pipe_fds[0]);
}

rt::Awaitable<std::string> give_up_then_read(int read_end, int write_end) {
  auto ex = co_await asio::this_coro::executor;
  rt::DescriptorLineReader input(ex, read_end);
  EXPECT_THROW(co_await rt::wait_for(input.read_line(), 0.01), rt::TimeoutError);
  write_all(write_end, "after\n");
  co_return (co_await input.read_line()).value_or("(none)");
}

TEST(StdinLineReader, APendingReadEndsWhenItsTaskIsCancelledAndTheNextOneReadsOn) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(rt::run(give_up_then_read(pipe_fds[0], pipe_fds[1])), "after");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(StdinLineReader, LeavesTheDescriptorsBlockingModeAndALongLineFails) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  write_all(pipe_fds[1], std::string(100, 'x') + "\n");
  ::close(pipe_fds[1]);
  auto read_capped = [fd = pipe_fds[0]]() -> rt::Awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    rt::DescriptorLineReader reader(ex, fd, 10);
    co_await reader.read_line();
  };
  EXPECT_THROW(rt::run(read_capped()), rt::ValueError);
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFL) & O_NONBLOCK, 0);
  ::close(pipe_fds[0]);
}

// The program writes more than its paused terminal (Ctrl-S) takes: the write waits on the loop, which
// meanwhile goes on with other tasks, the terminal stays blocking for the program's other writers,
// and all of it shows once the user lets the output go on (Ctrl-Q), read by a task on the same loop.
rt::Awaitable<std::string> write_to_a_paused_terminal(const PseudoTerminal& pty, const std::string& text) {
  auto ex = co_await asio::this_coro::executor;
  rt::DescriptorWriter output(ex, pty.terminal);
  rt::DescriptorReader screen(ex, pty.user);
  write_all(pty.user, "\x13");
  pollfd writable{pty.terminal, POLLOUT, 0};
  for (int i = 0; i < 1000 && ::poll(&writable, 1, 0) == 1; ++i) ::poll(nullptr, 0, 1);  // until paused
  rt::Task<void> writing = rt::spawn(output.write_all(text));
  for (int turn = 0; turn < 10; ++turn) co_await rt::sleep(0);
  EXPECT_FALSE(writing.done());
  EXPECT_EQ(::fcntl(pty.terminal, F_GETFL) & O_NONBLOCK, 0);
  write_all(pty.user, "\x11");
  std::string shown;
  std::vector<char> buffer(4096);
  while (shown.size() < text.size()) shown.append(buffer.data(), co_await screen.read_some(buffer));
  co_await writing.wait();
  co_return shown;
}

TEST(DescriptorWriter, WaitsOnTheLoopWhileTheTerminalIsPaused) {
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0);
  const std::string text(256 * 1024, 'x');  // more than a terminal holds; no line end to translate
  EXPECT_EQ(rt::run(rt::wait_for(write_to_a_paused_terminal(pty, text), 10.0)), text);
}

}  // namespace
