/*
 * Turns the chunks a DescriptorReader delivers into lines: read_line hands out what the splitter
 * already holds and reads more only when it has no line ready. Splitter, buffer and end flag
 * persist in Impl between calls, so one read_line must finish before the next starts.
 */
#include "runtime/os/line_input.hpp"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "runtime/os/descriptor_io.hpp"

namespace ornil::rt {

struct DescriptorLineReader::Impl {
  Impl(boost::asio::any_io_executor executor, int fd, std::size_t max_line_size)
      : input(std::move(executor), fd), splitter(max_line_size, "file descriptor " + std::to_string(fd)) {}

  DescriptorReader input;
  LineSplitter splitter;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  bool at_end = false;
};

DescriptorLineReader::DescriptorLineReader(boost::asio::any_io_executor executor, int fd,
                                           std::size_t max_line_size)
    : impl_(std::make_unique<Impl>(std::move(executor), fd, max_line_size)) {}

DescriptorLineReader::DescriptorLineReader(DescriptorLineReader&&) noexcept = default;
DescriptorLineReader& DescriptorLineReader::operator=(DescriptorLineReader&&) noexcept = default;
DescriptorLineReader::~DescriptorLineReader() = default;

Awaitable<std::optional<std::string>> DescriptorLineReader::read_line() {
  Impl& impl = *impl_;
  for (;;) {
    if (std::optional<std::string> line = impl.splitter.next()) co_return line;
    if (impl.at_end) co_return std::nullopt;
    const std::size_t n = co_await impl.input.read_some(impl.buffer);
    // finish can release a last line without a line end, so the loop asks next once more before
    // at_end ends it: "a\nb" gives "a", then "b" after the zero read, then none.
    if (n == 0) {
      impl.at_end = true;
      impl.splitter.finish();
      continue;
    }
    impl.splitter.feed(std::string_view(impl.buffer.data(), n));
  }
}

StdinLineReader::StdinLineReader(boost::asio::any_io_executor executor, std::size_t max_line_size)
    : DescriptorLineReader(std::move(executor), STDIN_FILENO, max_line_size) {}

}  // namespace ornil::rt
