// Lines of a file descriptor read on the loop, so that a program waiting for its next line of input
// still serves everything else on the loop meanwhile (MCP sessions, a server, timers).
//
//   auto ex = co_await boost::asio::this_coro::executor;
//   StdinLineReader input(ex);
//   while (std::optional<std::string> line = co_await input.read_line()) handle(*line);
//
// Read through DescriptorReader (descriptor_io.hpp): waited on without changing the descriptor's
// status flags, which a terminal shares with standard output and error. Lines end as LineSplitter
// says (LF, CRLF or a lone CR, the line end not part of the line); end of input is the empty
// optional, a last line without its line end still a line. A pending read_line ends at once when
// its task is cancelled.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/text/line_splitter.hpp"

namespace ornil::rt {

class DescriptorLineReader {
 public:
  // Reads a duplicate of `fd`; the caller keeps its own. OSError when it cannot be duplicated.
  DescriptorLineReader(boost::asio::any_io_executor executor, int fd,
                       std::size_t max_line_size = DEFAULT_MAX_LINE_SIZE);
  DescriptorLineReader(DescriptorLineReader&&) noexcept;
  DescriptorLineReader& operator=(DescriptorLineReader&&) noexcept;
  ~DescriptorLineReader();

  // The next line without its line end; none at the end of the input. OSError when reading fails,
  // ValueError for a line over the cap.
  Awaitable<std::optional<std::string>> read_line();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Standard input, line by line.
class StdinLineReader : public DescriptorLineReader {
 public:
  explicit StdinLineReader(boost::asio::any_io_executor executor,
                           std::size_t max_line_size = DEFAULT_MAX_LINE_SIZE);
};

}  // namespace ornil::rt
