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

Semaphore::Semaphore(std::size_t permits) : permits_(permits), available_(permits) {
  if (permits == 0) throw ValueError("A semaphore needs at least one permit.");
}

Awaitable<void> Semaphore::acquire() {
  if (available_ > 0 && waiters_.empty()) {
    --available_;
    co_return;
  }
  // release() passes its permit to us directly: available_ does not change.
  co_await waiters_.wait();
}

void Semaphore::release() {
  if (available_ >= permits_) throw RuntimeError("Semaphore released more often than acquired.");
  if (!waiters_.wake_one()) ++available_;
}

Awaitable<Semaphore::Permit> Semaphore::scoped() {
  co_await acquire();
  co_return Permit(*this);
}

void Event::set() {
  if (set_) return;
  set_ = true;
  waiters_.wake_all();
}

// Not a coroutine itself: a waiter holds one frame, the queue's.
Awaitable<void> Event::wait() { return waiters_.wait(&set_); }

}  // namespace ornil::rt
