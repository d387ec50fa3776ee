// A FIFO channel between tasks of one loop: the runtime's one queue.
//
// Bounded or not: by the number of items, and also by their total weight (their bytes, say) when
// given a way to weigh them. send() waits while a bounded channel has no room; try_send() sends only
// when there is room; push() never waits (it may go past the bound), for producers in plain functions
// and callbacks. An item heavier than the weight bound alone still goes into an empty channel, so
// none waits for ever. receive() waits while the channel is
// empty; wait() then try_receive() does the same in two steps, for a consumer that waits long and
// should hold no room for an item while it does. Any number of tasks may wait on either side; each
// item reaches one receiver.
//
// The producer ends the channel with close(), with or without an error: what was sent before is
// still received, then receivers get none, or that error raised; or with cut(), which drops what
// waits first (a consumer that fell too far behind, even after the close). A consumer that leaves early calls abandon():
// the waiting items are dropped, later pushes too, and senders raise CancelledError (the producer
// is being stopped with it). An empty channel holds no memory beyond the object itself.
//
// A producer that must not run ahead of its consumer at all awaits drained(): it returns once every
// item sent has been taken and a receiver has come back for more.
//
//   Channel<Event> events;                  // unbounded
//   events.push(event);                     // from anywhere on the loop
//   events.close();                         // or close(std::make_exception_ptr(error))
//   while (auto event = co_await events.receive()) use(*event);
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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
  // Bounded by weight as well: `weigh` gives an item's weight as it goes in, and the items held
  // weigh at most `max_weight` together (UNBOUNDED capacity: bounded by weight alone).
  Channel(std::size_t capacity, std::size_t max_weight, std::function<std::size_t(const T&)> weigh)
      : Channel(capacity) {
    max_weight_ = max_weight;
    weigh_ = std::move(weigh);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits while a bounded channel is full. RuntimeError when the channel is (or becomes, while
  // waiting) closed; CancelledError once it is abandoned, or when cancelled while waiting. Nothing
  // is sent then.
  Awaitable<void> send(T value) {
    const std::size_t weight = weight_of(value);
    while (!closed_ && !has_room(weight)) co_await senders_.wait();
    if (abandoned_) throw CancelledError();
    if (closed_) throw RuntimeError("send on a closed channel");
    put(std::move(value), weight);
  }

  // Sends when there is room now. False, and the item dropped, when the channel is full or closed
  // (closed() tells which).
  bool try_send(T value) {
    const std::size_t weight = weight_of(value);
    if (closed_ || !has_room(weight)) return false;
    put(std::move(value), weight);
    return true;
  }

  // Sends without waiting, past the bound of a bounded channel if need be. False, and the item
  // dropped, once the channel is closed.
  bool push(T value) {
    if (closed_) return false;
    const std::size_t weight = weight_of(value);
    put(std::move(value), weight);
    return true;
  }

  // The next item; once closed and drained, none or the closing error raised. CancelledError when
  // cancelled while waiting (nothing is taken then).
  Awaitable<std::optional<T>> receive() {
    while (empty() && !closed_) {
      WaitingReceiver waiting(*this);
      co_await readers_.wait();
    }
    co_return try_receive();
  }

  // Suspends until the channel is empty and a receive() waits on it, or the channel is closed.
  // CancelledError once it is abandoned, or when cancelled while waiting.
  Awaitable<void> drained() {
    while (!closed_ && !(empty() && waiting_receivers_ > 0)) co_await drain_waiters_.wait();
    if (abandoned_) throw CancelledError();
  }

  // Suspends until there is an item to take or the channel is closed; CancelledError when cancelled.
  // Holds nothing while it waits. Another receiver may take the item first: try_receive() then
  // finds none on an open channel, and the caller waits again.
  Awaitable<void> wait() { return readers_.wait(&ready_); }

  // The next item without waiting: none when there is none now. Once closed and drained: none, or
  // the closing error raised.
  std::optional<T> try_receive() {
    if (empty()) {
      if (closed_ && error_) std::rethrow_exception(error_);
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_[head_]));
    if (weigh_) weight_ -= weights_[head_];
    ++head_;
    if (head_ == items_.size()) {
      std::vector<T>().swap(items_);  // drained: give the memory back
      std::vector<std::size_t>().swap(weights_);
      head_ = 0;
    } else if (head_ >= 32 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      if (weigh_) weights_.erase(weights_.begin(), weights_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    ready_ = !empty() || closed_;
    // One item out makes room for one more; by weight, perhaps for several light ones.
    if (weigh_) {
      senders_.wake_all();
    } else {
      senders_.wake_one();
    }
    return item;
  }

  // Ends the channel: items already sent can still be received, then receivers get none, or `error`
  // raised. Waiting senders fail. Only the first close counts.
  void close(std::exception_ptr error = nullptr) {
    if (closed_) return;
    closed_ = true;
    error_ = std::move(error);
    wake_everyone();
  }

  // Ends the channel at once: the items waiting are dropped, and receivers get none, or `error`
  // raised. Senders fail as after close(). After close() too: what still waits is dropped, and
  // `error` takes the place of the close's. Only the first cut counts, and none after abandon().
  void cut(std::exception_ptr error = nullptr) {
    if (cut_ || abandoned_) return;
    cut_ = true;
    drop_items();
    closed_ = true;
    error_ = std::move(error);
    wake_everyone();
  }

  // The consumer has left: the items waiting are dropped and the channel is closed; senders, waiting
  // or later, raise CancelledError.
  void abandon() {
    drop_items();
    abandoned_ = true;
    error_ = nullptr;
    closed_ = true;
    wake_everyone();
  }

  bool closed() const noexcept { return closed_; }
  bool empty() const noexcept { return head_ == items_.size(); }
  std::size_t size() const noexcept { return items_.size() - head_; }
  // UNBOUNDED for an unbounded channel.
  std::size_t capacity() const noexcept { return capacity_; }
  // The total weight of the items held; 0 for a channel that does not weigh them.
  std::size_t weight() const noexcept { return weight_; }
  // The same without the item to be taken next: what waits behind it.
  std::size_t weight_behind_next() const noexcept { return empty() || !weigh_ ? 0 : weight_ - weights_[head_]; }

 private:
  std::size_t weight_of(const T& value) const { return weigh_ ? weigh_(value) : 0; }

  bool has_room(std::size_t weight) const noexcept {
    if (size() >= capacity_) return false;
    return empty() || (weight_ <= max_weight_ && weight <= max_weight_ - weight_);
  }

  void put(T&& value, std::size_t weight) {
    items_.push_back(std::move(value));
    if (weigh_) {
      weights_.push_back(weight);
      weight_ += weight;
    }
    ready_ = true;
    readers_.wake_all();
  }

  void drop_items() noexcept {
    std::vector<T>().swap(items_);
    std::vector<std::size_t>().swap(weights_);
    weight_ = 0;
    head_ = 0;
  }

  void wake_everyone() {
    ready_ = true;
    senders_.wake_all();
    readers_.wake_all();
    drain_waiters_.wake_all();
  }

  // Counts a receive() waiting on an empty channel, for drained().
  struct WaitingReceiver {
    explicit WaitingReceiver(Channel& channel) : channel(channel) {
      ++channel.waiting_receivers_;
      channel.drain_waiters_.wake_all();
    }
    ~WaitingReceiver() { --channel.waiting_receivers_; }
    WaitingReceiver(const WaitingReceiver&) = delete;
    WaitingReceiver& operator=(const WaitingReceiver&) = delete;
    Channel& channel;
  };

  std::size_t capacity_;
  std::size_t max_weight_ = UNBOUNDED;
  std::function<std::size_t(const T&)> weigh_;  // none: items are not weighed
  // The items from head_ on; the ones before it were taken. Freed whenever the channel drains.
  std::vector<T> items_;
  std::vector<std::size_t> weights_;  // each item's weight, beside it, when weighed
  std::size_t weight_ = 0;
  std::size_t head_ = 0;
  bool closed_ = false;
  bool cut_ = false;
  bool abandoned_ = false;
  bool ready_ = false;  // an item to take, or closed: what wait() waits for
  std::exception_ptr error_;
  detail::WaitQueue senders_;
  // receive() and wait() alike, all woken by an item: a receiver that finds it taken waits again.
  detail::WaitQueue readers_;
  std::size_t waiting_receivers_ = 0;
  detail::WaitQueue drain_waiters_;
};

}  // namespace ornil::rt
