// A FIFO of suspended asynchronous operations, the building block of tasks, mutexes, events and
// channels. Each operation is resumed exactly once: by its owner (in order, or all at once) or by a
// cancellation arriving through its cancellation slot. Completions are always posted, never run
// inline, so waking a waiter never re-enters the waker. Single-threaded: use it from the loop thread.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>

namespace ornil::rt::detail {

// Where a completion runs when its handler names no executor: the running loop, else the system
// executor. Awaitable handlers always name their own.
boost::asio::any_io_executor fallback_executor() noexcept;

template <class... Args>
class PendingOps {
 public:
  using Erased = boost::asio::any_completion_handler<void(Args...)>;

  struct Node {
    Erased handler;
    // The handler's own executor, taken before erasure: the completion is posted straight to it. A
    // hop through another executor would hold work on the handler's loop from a foreign thread,
    // which could then outlive a loop torn down meanwhile.
    boost::asio::any_io_executor executor;
    PendingOps* owner = nullptr;  // null once the node left the queue
    typename std::list<std::shared_ptr<Node>>::iterator position;
  };
  using NodePtr = std::shared_ptr<Node>;

  PendingOps() = default;
  PendingOps(const PendingOps&) = delete;
  PendingOps& operator=(const PendingOps&) = delete;
  // Operations still queued are abandoned (their coroutines are destroyed, never resumed); this
  // only happens when a loop is torn down with work in flight.
  ~PendingOps() {
    for (auto& node : nodes_) node->owner = nullptr;
  }

  // Queues an operation. `on_cancel(queue, node)` runs if the operation's slot is cancelled while
  // it is still queued; it decides what cancellation means (usually remove and complete).
  // `executor` is the handler's own; it may be left out unless the handler is already erased (an
  // erased handler no longer tells it).
  template <class Handler, class OnCancel>
  void add(Handler&& handler, OnCancel on_cancel, boost::asio::any_io_executor executor = {}) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto node = std::make_shared<Node>();
    if constexpr (std::is_same_v<std::decay_t<Handler>, Erased>) {
      node->executor = executor ? std::move(executor) : fallback_executor();
    } else {
      node->executor = executor ? std::move(executor) : handler_executor(handler);
    }
    // Constructed and swapped in: Boost 1.81's move assignment of an erased handler recurses forever.
    Erased erased(std::forward<Handler>(handler));
    node->handler.swap(erased);
    node->owner = this;
    node->position = nodes_.insert(nodes_.end(), node);
    if (slot.is_connected()) slot.template emplace<CancelHook<OnCancel>>(node, std::move(on_cancel));
  }

  // The executor a concrete handler completes on: its own, else the fallback.
  template <class Handler>
  static boost::asio::any_io_executor handler_executor(const Handler& handler) {
    static_assert(!std::is_same_v<std::decay_t<Handler>, Erased>, "an erased handler no longer names its executor");
    return boost::asio::get_associated_executor(handler, fallback_executor());
  }

  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }

  NodePtr pop_front() {
    if (nodes_.empty()) return nullptr;
    NodePtr node = std::move(nodes_.front());
    nodes_.pop_front();
    node->owner = nullptr;
    return node;
  }

  void remove(const NodePtr& node) {
    if (node->owner != this) return;
    nodes_.erase(node->position);
    node->owner = nullptr;
  }

  // Posts the node's completion to the handler's own executor.
  static void complete(const NodePtr& node, Args... args) {
    boost::asio::post(node->executor, boost::asio::append(std::move(node->handler), std::move(args)...));
  }

 private:
  // Lives in the operation's cancellation slot; holds the node weakly, so a completed or abandoned
  // operation is never touched again.
  template <class OnCancel>
  struct CancelHook {
    CancelHook(const NodePtr& node, OnCancel on_cancel) : node(node), on_cancel(std::move(on_cancel)) {}
    void operator()(boost::asio::cancellation_type_t) {
      if (auto n = node.lock(); n && n->owner) on_cancel(*n->owner, n);
    }
    std::weak_ptr<Node> node;
    OnCancel on_cancel;
  };

  std::list<NodePtr> nodes_;
};

}  // namespace ornil::rt::detail
