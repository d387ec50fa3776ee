#include "runtime/os/descriptor_io.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/to_thread.hpp"
#include "runtime/value/os_errors.hpp"

namespace ornil::rt {

namespace asio = boost::asio;

namespace {

std::string descriptor_name(int fd) { return "file descriptor " + std::to_string(fd); }

// Above the standard descriptors, so that a copy made while one of them is closed never takes its
// number (and with it what the program later writes to that number).
int duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) raise_os_error(errno, descriptor_name(fd));
  return copy;
}

// A descriptor closed by its last owner: a read on the worker pool may outlive its reader.
struct OwnedDescriptor {
  explicit OwnedDescriptor(int fd) : fd(fd) {}
  ~OwnedDescriptor() { ::close(fd); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int fd;
};

// An epoll instance that is readable when `fd` has `events`, for the reactor to wait on in its
// place (the reactor makes what it waits on non-blocking). -1 for a descriptor epoll cannot watch (a
// regular file, /dev/null), which never makes anyone wait.
int readiness_watch(int fd, std::uint32_t events) {
  const int watch = ::epoll_create1(EPOLL_CLOEXEC);
  if (watch < 0) raise_os_error(errno, "epoll");
  epoll_event wanted{};
  wanted.events = events;
  if (::epoll_ctl(watch, EPOLL_CTL_ADD, fd, &wanted) == 0) return watch;
  const int error = errno;
  ::close(watch);
  if (error != EPERM) raise_os_error(error, descriptor_name(fd));
  return -1;
}

// An open file of a descriptor's (a duplicate, or a terminal's own) and its epoll watch.
struct WatchedDescriptor {
  // Owns `own`, an open file of the caller's `fd`.
  WatchedDescriptor(asio::any_io_executor executor, int own, int fd, std::uint32_t events)
      : file(std::make_shared<OwnedDescriptor>(own)), watch(std::move(executor)), name(descriptor_name(fd)) {
    if (const int watching = readiness_watch(file->fd, events); watching >= 0) watch.assign(watching);
  }

  bool waitable() const { return watch.is_open(); }

  // Returns once the descriptor is ready. The reactor waits on the watch edge-triggered, so whether
  // it is ready already (more input than the last read took, room left after the last write) is
  // asked of the watch itself first, which also spares each chunk of a long write a turn through
  // the reactor.
  Awaitable<void> ready() {
    while (!ready_now()) {
      auto [error] = co_await watch.async_wait(asio::posix::descriptor_base::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
      if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
      if (error) raise_os_error(error.value(), name);
    }
  }

  bool ready_now() {
    epoll_event event{};
    int n;
    do n = ::epoll_wait(watch.native_handle(), &event, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) raise_os_error(errno, "epoll");
    return n > 0;
  }

  std::shared_ptr<OwnedDescriptor> file;  // ours
  asio::posix::stream_descriptor watch;   // its epoll watch; closed for a regular file
  std::string name;                       // the caller's descriptor, for errors
};

// For a terminal, an open file of its own on the same terminal, non-blocking: a write takes what
// the terminal has room for and never waits (a terminal's room cannot be known before, unlike a
// pipe's), while the open file its other writers share stays as it was. -1 when there is none to
// have: not a terminal, a pseudo-terminal's master (opened anew it would be a new terminal), or no
// /proc to open it by.
int own_terminal_file(int fd) {
  int number;
  if (!::isatty(fd) || ::ioctl(fd, TIOCGPTN, &number) == 0) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// One read, 0 at the end of the input; none when a descriptor that someone else made non-blocking
// has nothing after all.
std::optional<std::size_t> read_once(int fd, std::span<char> buffer, const std::string& name) {
  ssize_t n;
  do n = ::read(fd, buffer.data(), buffer.size());
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
  if (n < 0) raise_os_error(errno, name);
  return static_cast<std::size_t>(n);
}

}  // namespace

struct DescriptorReader::Impl {
  Impl(asio::any_io_executor executor, int fd)
      : descriptor(std::move(executor), duplicate(fd), fd, EPOLLIN) {}
  WatchedDescriptor descriptor;
};

DescriptorReader::DescriptorReader(asio::any_io_executor executor, int fd)
    : impl_(std::make_unique<Impl>(std::move(executor), fd)) {}
DescriptorReader::DescriptorReader(DescriptorReader&&) noexcept = default;
DescriptorReader& DescriptorReader::operator=(DescriptorReader&&) noexcept = default;
DescriptorReader::~DescriptorReader() = default;

Awaitable<std::size_t> DescriptorReader::read_some(std::span<char> buffer) {
  WatchedDescriptor& descriptor = impl_->descriptor;
  if (!descriptor.waitable()) {
    // Into a buffer of its own: a cancelled caller's buffer may be gone before the read ends.
    // Named, not a temporary inside co_await, which GCC 12 may destroy twice.
    auto read_file = [file = descriptor.file, size = buffer.size(), name = descriptor.name] {
      std::string chunk(size, '\0');
      chunk.resize(read_once(file->fd, chunk, name).value_or(0));
      return chunk;
    };
    const std::string chunk = co_await to_thread(read_file);
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    co_return chunk.size();
  }
  for (;;) {
    co_await descriptor.ready();
    if (std::optional<std::size_t> n = read_once(descriptor.file->fd, buffer, descriptor.name)) co_return *n;
  }
}

struct DescriptorWriter::Impl {
  Impl(asio::any_io_executor executor, int fd) : Impl(std::move(executor), fd, own_terminal_file(fd)) {}
  Impl(asio::any_io_executor executor, int fd, int terminal)
      : descriptor(std::move(executor), terminal >= 0 ? terminal : duplicate(fd), fd, EPOLLOUT),
        takes_what_fits(terminal >= 0) {}
  WatchedDescriptor descriptor;
  bool takes_what_fits;  // a terminal's own non-blocking open file
};

DescriptorWriter::DescriptorWriter(asio::any_io_executor executor, int fd)
    : impl_(std::make_unique<Impl>(std::move(executor), fd)) {}
DescriptorWriter::DescriptorWriter(DescriptorWriter&&) noexcept = default;
DescriptorWriter& DescriptorWriter::operator=(DescriptorWriter&&) noexcept = default;
DescriptorWriter::~DescriptorWriter() = default;

Awaitable<void> DescriptorWriter::write_all(std::string_view text) {
  WatchedDescriptor& descriptor = impl_->descriptor;
  while (!text.empty()) {
    std::size_t size = text.size();
    if (descriptor.waitable()) {
      co_await descriptor.ready();
      // A ready pipe has a free page, which takes this much whole; more could wait for the reader.
      if (!impl_->takes_what_fits) size = std::min<std::size_t>(size, PIPE_BUF);
    }
    ssize_t n;
    do n = ::write(descriptor.file->fd, text.data(), size);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && descriptor.waitable()) continue;
    if (n < 0) raise_os_error(errno, descriptor.name);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ornil::rt
