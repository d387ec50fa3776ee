#include "runtime/os/line_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/to_thread.hpp"
#include "runtime/value/os_errors.hpp"

namespace ornil::rt {

namespace asio = boost::asio;

namespace {

constexpr std::size_t CHUNK = 65536;

int duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) raise_os_error(errno, "file descriptor " + std::to_string(fd));
  return copy;
}

// A descriptor closed by its last owner: a read on the worker pool may outlive the reader.
struct OwnedDescriptor {
  explicit OwnedDescriptor(int fd) : fd(fd) {}
  ~OwnedDescriptor() { ::close(fd); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int fd;
};

bool is_regular_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

struct DescriptorLineReader::Impl {
  Impl(asio::any_io_executor executor, int fd, std::size_t max_line_size)
      : descriptor(duplicate(fd)),
        // The status flags belong to the open file, shared with whoever else holds it (a shell's
        // terminal): the reactor's non-blocking mode is undone when the reader goes.
        flags(::fcntl(descriptor, F_GETFL)),
        regular(is_regular_file(descriptor)),
        stream(std::move(executor)),
        splitter(max_line_size, "file descriptor " + std::to_string(fd)) {
    if (regular)
      file = std::make_shared<OwnedDescriptor>(descriptor);
    else
      stream.assign(descriptor);
  }
  ~Impl() {
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags);
    boost::system::error_code ignored;
    if (stream.is_open()) stream.close(ignored);
  }

  // The next chunk; empty at the end of the input.
  Awaitable<std::string> read_chunk() {
    if (regular) {
      auto read_block = [file = file] {
        std::string chunk(CHUNK, '\0');
        ssize_t n;
        do n = ::read(file->fd, chunk.data(), chunk.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) raise_os_error(errno, "file descriptor " + std::to_string(file->fd));
        chunk.resize(static_cast<std::size_t>(n));
        return chunk;
      };
      co_return co_await to_thread(read_block);
    }
    std::string chunk(CHUNK, '\0');
    auto [error, n] =
        co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    chunk.resize(n);
    if (error && error != asio::error::eof && n == 0) {
      if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
      raise_os_error(error.value(), "file descriptor " + std::to_string(descriptor));
    }
    co_return chunk;
  }

  int descriptor;
  int flags;
  bool regular;
  asio::posix::stream_descriptor stream;  // a pipe, socket or terminal
  std::shared_ptr<OwnedDescriptor> file;  // a regular file
  LineSplitter splitter;
  bool at_end = false;
};

DescriptorLineReader::DescriptorLineReader(asio::any_io_executor executor, int fd, std::size_t max_line_size)
    : impl_(std::make_unique<Impl>(std::move(executor), fd, max_line_size)) {}

DescriptorLineReader::DescriptorLineReader(DescriptorLineReader&&) noexcept = default;
DescriptorLineReader& DescriptorLineReader::operator=(DescriptorLineReader&&) noexcept = default;
DescriptorLineReader::~DescriptorLineReader() = default;

Awaitable<std::optional<std::string>> DescriptorLineReader::read_line() {
  Impl& impl = *impl_;
  for (;;) {
    if (std::optional<std::string> line = impl.splitter.next()) co_return line;
    if (impl.at_end) co_return std::nullopt;
    std::string chunk = co_await impl.read_chunk();
    if (chunk.empty()) {
      impl.at_end = true;
      impl.splitter.finish();
      continue;
    }
    impl.splitter.feed(chunk);
  }
}

StdinLineReader::StdinLineReader(asio::any_io_executor executor, std::size_t max_line_size)
    : DescriptorLineReader(std::move(executor), STDIN_FILENO, max_line_size) {}

}  // namespace ornil::rt
