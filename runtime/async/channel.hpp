// A FIFO channel between tasks of one loop, bounded or not. send() waits while a bounded channel is
// full (an unbounded one never makes it wait); receive() waits while the channel is empty and gives
// none once it is closed and drained.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/detail/wait_queue.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

template <class T>
class Channel {
 public:
  static constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

  // An unbounded channel: for a producer that must never wait for its consumer.
  Channel() : capacity_(UNBOUNDED) {}
  // ValueError for a capacity of zero.
  explicit Channel(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw ValueError("a channel needs a capacity of at least one");
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // RuntimeError when the channel is (or becomes, while waiting) closed; CancelledError when
  // cancelled while waiting (nothing is sent then).
  Awaitable<void> send(T value) {
    while (!closed_ && items_.size() >= capacity_) co_await senders_.wait();
    if (closed_) throw RuntimeError("send on a closed channel");
    items_.push_back(std::move(value));
    receivers_.wake_one();
  }

  // The next item, or none once closed and empty. CancelledError when cancelled while waiting
  // (nothing is taken then).
  Awaitable<std::optional<T>> receive() {
    while (items_.empty() && !closed_) co_await receivers_.wait();
    if (items_.empty()) co_return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    senders_.wake_one();
    co_return item;
  }

  // Items already sent can still be received; waiting senders fail, waiting receivers drain the rest.
  void close() {
    if (closed_) return;
    closed_ = true;
    senders_.wake_all();
    receivers_.wake_all();
  }

  bool closed() const noexcept { return closed_; }
  std::size_t size() const noexcept { return items_.size(); }
  // UNBOUNDED for an unbounded channel.
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  std::size_t capacity_;
  bool closed_ = false;
  std::deque<T> items_;
  detail::WaitQueue senders_;
  detail::WaitQueue receivers_;
};

}  // namespace ornil::rt
