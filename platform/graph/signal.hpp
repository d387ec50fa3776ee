// An event flag for the graph's stream queue, on an Asio timer that never expires and is cancelled to
// wake its waiters. Unlike rt::Event, a wait may go on through the waiter's own cancellation, which
// the queue needs while it drains on close. To be folded into rt::Event.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "runtime/awaitable.hpp"
#include "runtime/errors.hpp"
#include "runtime/task.hpp"

namespace lg::detail {

namespace rt = ornil::rt;

// An event flag: wait() returns at once while it is set, else when set() is called.
class Signal {
 public:
  void set();
  void clear() noexcept { set_ = false; }
  bool is_set() const noexcept { return set_; }
  // CancelledError when the caller is cancelled while waiting, unless `through_cancellation`.
  rt::Awaitable<bool> wait(bool through_cancellation = false);

 private:
  bool set_ = false;
  // The timers of the waits in progress; each lives in its waiter's frame only while it waits, so a
  // signal may outlive the loop it was used on.
  std::vector<boost::asio::steady_timer*> waiting_;
};

}  // namespace lg::detail
