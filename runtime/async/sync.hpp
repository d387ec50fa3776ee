// Synchronisation between tasks of one loop: a fair mutex, a fair counting semaphore and an event.
// Not thread-safe; they belong to the loop thread like everything they coordinate.
#pragma once

#include <cstddef>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/detail/wait_queue.hpp"

namespace ornil::rt {

namespace detail {

// A move-only hold on `owner`, given back (`(owner.*give_back)()`) when released or destroyed: a
// mutex's guard, a semaphore's permit.
template <class Owner, void (Owner::*give_back)()>
class Hold {
 public:
  Hold() = default;
  explicit Hold(Owner& owner) noexcept : owner_(&owner) {}
  Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Hold& operator=(Hold&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
  }
  ~Hold() { release(); }

  void release() noexcept {
    if (owner_) (std::exchange(owner_, nullptr)->*give_back)();
  }
  explicit operator bool() const noexcept { return owner_ != nullptr; }

 private:
  Owner* owner_ = nullptr;
};

}  // namespace detail

// An asynchronous mutex, fair: waiters get the lock in the order they asked for it, and unlock()
// hands it straight to the first of them, so a newcomer can never overtake a waiter.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // CancelledError when cancelled while waiting (the lock is then not held).
  Awaitable<void> lock();
  // RuntimeError when the mutex is not locked.
  void unlock();
  bool locked() const noexcept { return locked_; }

  using Guard = detail::Hold<Mutex, &Mutex::unlock>;
  // Locks and returns a guard that unlocks when released or destroyed.
  Awaitable<Guard> scoped();

 private:
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

// A counting semaphore, fair as the mutex is: at most `permits` holders at once, waiters served in
// the order they asked, and release() hands its permit straight to the first of them, so a newcomer
// never overtakes a waiter.
class Semaphore {
 public:
  // ValueError for no permit.
  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // CancelledError when cancelled while waiting (no permit is then held).
  Awaitable<void> acquire();
  // RuntimeError when no permit is held.
  void release();
  std::size_t available() const noexcept { return available_; }
  std::size_t permits() const noexcept { return permits_; }
  // How many wait for a permit.
  std::size_t waiting() const noexcept { return waiters_.size(); }

  using Permit = detail::Hold<Semaphore, &Semaphore::release>;
  // Acquires and returns a permit that is given back when released or destroyed.
  Awaitable<Permit> scoped();

 private:
  std::size_t permits_;
  std::size_t available_;
  detail::WaitQueue waiters_;
};

// An event flag: wait() returns at once while it is set, else suspends until set() is called.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void clear() noexcept { set_ = false; }
  bool is_set() const noexcept { return set_; }
  // CancelledError when cancelled while waiting.
  Awaitable<void> wait();

 private:
  bool set_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace ornil::rt
