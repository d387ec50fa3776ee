// Synchronisation between tasks of one loop: a fair mutex, a fair counting semaphore and an event.
// Not thread-safe; they belong to the loop thread like everything they coordinate.
#pragma once

#include <cstddef>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/detail/wait_queue.hpp"

namespace ornil::rt {

// An asynchronous mutex, fair: waiters get the lock in the order they asked for it, and unlock()
// hands it straight to the first of them, so a newcomer can never overtake a waiter.
class Mutex {
 public:
  class Guard;

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // CancelledError when cancelled while waiting (the lock is then not held).
  Awaitable<void> lock();
  // RuntimeError when the mutex is not locked.
  void unlock();
  bool locked() const noexcept { return locked_; }

  // Locks and returns a guard that unlocks when destroyed.
  Awaitable<Guard> scoped();

 private:
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

class Mutex::Guard {
 public:
  Guard() = default;
  explicit Guard(Mutex& mutex) noexcept : mutex_(&mutex) {}
  Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      release();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  ~Guard() { release(); }

  void release() noexcept {
    if (mutex_) std::exchange(mutex_, nullptr)->unlock();
  }

 private:
  Mutex* mutex_ = nullptr;
};

// A counting semaphore, fair like Mutex: at most `slots` holders at once, waiters served in the order
// they asked, release() handing its slot straight to the first of them.
class Semaphore {
 public:
  class Guard;

  // ValueError for no slot.
  explicit Semaphore(std::size_t slots);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // CancelledError when cancelled while waiting (no slot is then held).
  Awaitable<void> acquire();
  // RuntimeError when no slot is held.
  void release();
  std::size_t available() const noexcept { return available_; }

  // Takes a slot and returns a guard that gives it back when destroyed.
  Awaitable<Guard> scoped();

 private:
  std::size_t slots_;
  std::size_t available_;
  detail::WaitQueue waiters_;
};

class Semaphore::Guard {
 public:
  Guard() = default;
  explicit Guard(Semaphore& semaphore) noexcept : semaphore_(&semaphore) {}
  Guard(Guard&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      release();
      semaphore_ = std::exchange(other.semaphore_, nullptr);
    }
    return *this;
  }
  ~Guard() { release(); }

  void release() noexcept {
    if (semaphore_) std::exchange(semaphore_, nullptr)->release();
  }

 private:
  Semaphore* semaphore_ = nullptr;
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
