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

// A counting semaphore, fair as the mutex is: at most `permits` holders at once, waiters served in
// the order they asked, and release() hands its permit straight to the first of them, so a newcomer
// never overtakes a waiter.
class Semaphore {
 public:
  class Permit;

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

  // Acquires and returns a permit that is released when destroyed.
  Awaitable<Permit> scoped();

 private:
  std::size_t permits_;
  std::size_t available_;
  detail::WaitQueue waiters_;
};

class Semaphore::Permit {
 public:
  Permit() = default;
  explicit Permit(Semaphore& semaphore) noexcept : semaphore_(&semaphore) {}
  Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      semaphore_ = std::exchange(other.semaphore_, nullptr);
    }
    return *this;
  }
  ~Permit() { release(); }

  void release() noexcept {
    if (semaphore_) std::exchange(semaphore_, nullptr)->release();
  }
  explicit operator bool() const noexcept { return semaphore_ != nullptr; }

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
