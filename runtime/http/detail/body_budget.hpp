// The memory a server lets the bodies of its requests take at once while it receives and reads
// them, across all its connections (HttpServerOptions::max_body_memory). A request whose body is
// large takes a share before its body is read and gives it back as the request ends; bodies that
// find no room wait their turn, first come, first served, holding nothing of the budget meanwhile,
// so no two requests can each hold part of it while they wait for the rest. Of the loop thread, as
// the server is. A waiting taker is held by its own timer, as any wait on the loop is, so a loop
// torn down with takers waiting destroys them as it destroys its other waits.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/timeout.hpp"

namespace ornil::rt::detail {

class BodyBudget {
 public:
  class Share;

  // `limit` 0: no bound. `on_ended` runs each time the shares ended since it last ran, by what each
  // was taken for, reach `ended_mark`, once the takers waiting have been given what now fits. It
  // must not throw.
  BodyBudget(std::size_t limit, std::size_t ended_mark, std::function<void()> on_ended);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A share of `bytes`, at most the whole budget (a body that alone would pass it is read alone),
  // once it fits beside the shares taken and after the takers waiting before it; none when
  // `deadline` comes first. CancelledError when cancelled while waiting (nothing is held then).
  Awaitable<std::optional<Share>> take(std::size_t bytes, Deadline deadline);

  // For the end of the loop, whose waits are destroyed rather than resumed: nothing waits from
  // now on, and shares given back touch no timer.
  void close() noexcept;

 private:
  struct Waiter {
    std::size_t bytes;
    boost::asio::steady_timer& timer;
    bool queued = true;
    bool granted = false;
  };
  class Place;

  // `ended`: the share of that many bytes has been given back whole.
  void give_back(std::size_t bytes, std::size_t ended) noexcept;
  void grant_waiters() noexcept;  // from the front, while they fit

  std::size_t limit_;
  std::size_t ended_mark_;
  std::function<void()> on_ended_;
  std::size_t in_use_ = 0;
  std::size_t ended_ = 0;  // the bytes of the shares ended since on_ended last ran
  bool closed_ = false;
  std::list<Waiter*> waiters_;
};

// Bytes of the budget, given back when the share is destroyed.
class BodyBudget::Share {
 public:
  Share() = default;
  Share(Share&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)),
        taken_(std::exchange(other.taken_, 0)) {}
  Share& operator=(Share&& other) noexcept {
    if (this != &other) {
      shrink_to(0);
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
      taken_ = std::exchange(other.taken_, 0);
    }
    return *this;
  }
  ~Share() { shrink_to(0); }

  // Gives back what it holds past `bytes`; the share ends at 0.
  void shrink_to(std::size_t bytes) noexcept;
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  friend class BodyBudget;
  Share(BodyBudget& budget, std::size_t bytes) noexcept : budget_(&budget), bytes_(bytes), taken_(bytes) {}

  BodyBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace ornil::rt::detail
