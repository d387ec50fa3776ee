#include "runtime/os/line_input.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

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

// An epoll instance that is readable when `fd` is, for the reactor to wait on in its place: the
// reactor makes what it waits on non-blocking, and `fd`'s status flags belong to its open file,
// which a terminal shares with standard output and error (a non-blocking terminal fails their
// writes with EAGAIN while it is paused or behind). -1 for a descriptor epoll cannot watch (a
// regular file, /dev/null), whose reads never wait.
int readiness_watch(int fd) {
  const int watch = ::epoll_create1(EPOLL_CLOEXEC);
  if (watch < 0) raise_os_error(errno, "epoll");
  epoll_event wanted{};
  wanted.events = EPOLLIN;
  if (::epoll_ctl(watch, EPOLL_CTL_ADD, fd, &wanted) == 0) return watch;
  const int error = errno;
  ::close(watch);
  if (error != EPERM) raise_os_error(error, "file descriptor " + std::to_string(fd));
  return -1;
}

// One read of what is there, empty at the end of the input; none when a descriptor that someone
// else made non-blocking has nothing after all.
std::optional<std::string> read_available(int fd) {
  std::string chunk(CHUNK, '\0');
  ssize_t n;
  do n = ::read(fd, chunk.data(), chunk.size());
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
  if (n < 0) raise_os_error(errno, "file descriptor " + std::to_string(fd));
  chunk.resize(static_cast<std::size_t>(n));
  return chunk;
}

}  // namespace

struct DescriptorLineReader::Impl {
  Impl(asio::any_io_executor executor, int fd, std::size_t max_line_size)
      : file(std::make_shared<OwnedDescriptor>(duplicate(fd))),
        readiness(std::move(executor)),
        splitter(max_line_size, "file descriptor " + std::to_string(fd)) {
    if (const int watch = readiness_watch(file->fd); watch >= 0) readiness.assign(watch);
  }

  // The next chunk; empty at the end of the input. The descriptor is read only once it has data,
  // so the read does not wait and its status flags stay as they are.
  Awaitable<std::string> read_chunk() {
    if (!readiness.is_open()) {
      // Named, not a temporary inside co_await, which GCC 12 may destroy twice.
      auto read_file = [file = file] { return read_available(file->fd).value_or(""); };
      co_return co_await to_thread(read_file);
    }
    for (;;) {
      auto [error] = co_await readiness.async_wait(asio::posix::descriptor_base::wait_read,
                                                   asio::as_tuple(asio::use_awaitable));
      if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
      if (error) raise_os_error(error.value(), "file descriptor " + std::to_string(file->fd));
      if (std::optional<std::string> chunk = read_available(file->fd)) co_return std::move(*chunk);
    }
  }

  std::shared_ptr<OwnedDescriptor> file;     // our duplicate
  asio::posix::stream_descriptor readiness;  // its epoll watch; closed for a regular file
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
