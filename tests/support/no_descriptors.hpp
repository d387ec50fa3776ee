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
  // Why a test cannot leave its process without descriptors here, or null when it can. Under the
  // sanitizers it cannot: their runtime opens a pipe to check that memory is readable (the
  // undefined-behaviour sanitizer's check of a virtual call, for one), and without one it reports
  // every such object as invalid.
  static const char* why_unusable() {
#if defined(__SANITIZE_ADDRESS__)
    return "the sanitizers' runtime needs descriptors of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "the sanitizers' runtime needs descriptors of its own";
#endif
#endif
    return nullptr;
  }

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
