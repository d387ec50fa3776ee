// Standard input (and any descriptor) read line by line on the loop: a pipe and a terminal through
// the reactor, a regular file through the worker pool.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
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

TEST(StdinLineReader, ReadsATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  write_all(master, "typed\n");
  write_all(master, "\x04");  // end of input at the start of a line, as Ctrl-D types it
  EXPECT_EQ(rt::run(read_descriptor(terminal)), std::vector<std::string>{"typed"});
  ::close(terminal);
  ::close(master);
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

TEST(StdinLineReader, GivesTheDescriptorsBlockingModeBackAndALongLineFails) {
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

}  // namespace
