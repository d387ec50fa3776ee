#include "runtime/async/sync.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::rt {

Awaitable<void> Mutex::lock() {
  if (!locked_ && waiters_.empty()) {
    locked_ = true;
    co_return;
  }
  // unlock() passes the lock to us directly: it stays locked_ throughout.
  co_await waiters_.wait();
}

void Mutex::unlock() {
  if (!locked_) throw RuntimeError("Lock is not acquired.");
  if (!waiters_.wake_one()) locked_ = false;
}

Awaitable<Mutex::Guard> Mutex::scoped() {
  co_await lock();
  co_return Guard(*this);
}

void Event::set() {
  if (set_) return;
  set_ = true;
  waiters_.wake_all();
}

// Not a coroutine itself: a waiter holds one frame, the queue's.
Awaitable<void> Event::wait() { return waiters_.wait(&set_); }

}  // namespace ornil::rt
