// A test process with no file descriptor left, for what a client does when it cannot open a socket:
// while a NoDescriptorsLeft lives, every new descriptor fails with EMFILE ("Too many open files").
// The soft limit is lowered first, so filling it takes a few opens rather than the machine's limit;
// both are put back when it is destroyed. Those already open stay usable.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace ornil::testing {

class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    const int highest = highest_open();
    lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
    if (lowered.rlim_cur > saved_.rlim_cur) lowered.rlim_cur = saved_.rlim_cur;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
    if (errno != EMFILE) throw std::runtime_error("descriptors ran out otherwise than by EMFILE");
  }
  ~NoDescriptorsLeft() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

 private:
  static int highest_open() {
    int highest = 2;
    for (int fd = 0; fd < 65536; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    return highest;
  }

  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace ornil::testing
