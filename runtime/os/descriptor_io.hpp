// A descriptor this process shares with others (its standard input and output, a terminal, a pipe
// its parent also writes to) read and written on the loop, so that waiting for it holds up nothing
// else on the loop.
//
//   auto ex = co_await boost::asio::this_coro::executor;
//   DescriptorReader input(ex, STDIN_FILENO);
//   DescriptorWriter output(ex, STDOUT_FILENO);
//   std::vector<char> buffer(65536);
//   while (std::size_t n = co_await input.read_some(buffer)) co_await output.write_all({buffer.data(), n});
//
// The descriptor's status flags are never changed: they belong to its open file, which a terminal
// shares between standard input, output and error, and a shell's `2>&1` between output and error;
// made non-blocking, everyone else's writes to it would fail while it is full or paused. Instead a
// pipe, socket or terminal is waited on through the reactor (an epoll watch) and read or written
// only once it is ready. A write to a pipe or socket is of at most PIPE_BUF bytes, which a ready one
// takes without waiting. A terminal's room cannot be known before a write, so it is written through
// an open file of its own on the same terminal, non-blocking (opened anew through /proc; where that
// fails, as a pipe, and a terminal short of room may then hold one write until it has some). A
// regular file (or /dev/null), which the reactor cannot wait on and which never makes anyone wait,
// is read through the worker pool and written at once. Each works on an open file of its own (a
// duplicate, or that terminal's), so the caller keeps its descriptor; a pending call ends at once
// when its task is cancelled.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async/awaitable.hpp"

namespace ornil::rt {

class DescriptorReader {
 public:
  // OSError when `fd` cannot be duplicated or watched.
  DescriptorReader(boost::asio::any_io_executor executor, int fd);
  DescriptorReader(DescriptorReader&&) noexcept;
  DescriptorReader& operator=(DescriptorReader&&) noexcept;
  ~DescriptorReader();

  // Reads what is there into `buffer` (not empty), waiting until something is: the number of bytes
  // read, 0 at the end of the input. OSError when reading fails.
  Awaitable<std::size_t> read_some(std::span<char> buffer);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class DescriptorWriter {
 public:
  // OSError when `fd` cannot be duplicated or watched.
  DescriptorWriter(boost::asio::any_io_executor executor, int fd);
  DescriptorWriter(DescriptorWriter&&) noexcept;
  DescriptorWriter& operator=(DescriptorWriter&&) noexcept;
  ~DescriptorWriter();

  // Writes all of `text`, waiting while the descriptor is full; `text` must live until this returns.
  // OSError when writing fails (EPIPE once the reader has gone: ignore SIGPIPE to get it).
  Awaitable<void> write_all(std::string_view text);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornil::rt
