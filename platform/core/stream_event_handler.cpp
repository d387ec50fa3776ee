#include "platform/core/stream_event_handler.hpp"

#include <chrono>
#include <deque>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/json.hpp"

namespace ornil_core {

namespace rt = ornil::rt;
namespace asio = boost::asio;

// The items between emitter and readers. A waiting reader parks on a timer of its own that never
// expires; a new item or the close cancels the parked timers, and each woken reader looks again.
// (The runtime's Channel would fit, but its waiting is not usable from a stream yet.)
struct StreamEventHandler::Queue {
  std::deque<std::string> items;
  bool closed = false;
  std::vector<asio::steady_timer*> waiting;

  void wake_readers() {
    for (asio::steady_timer* timer : waiting) timer->cancel();
    waiting.clear();
  }
};

namespace {

// A free coroutine holding the queue, so that the stream does not depend on the handler's lifetime.
rt::AsyncStream<std::string> read_queue(std::shared_ptr<StreamEventHandler::Queue> queue) {
  for (;;) {
    if (!queue->items.empty()) {
      std::string item = std::move(queue->items.front());
      queue->items.pop_front();
      co_yield std::move(item);
      continue;
    }
    if (queue->closed) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    queue->waiting.push_back(&timer);
    // Leaves the list however the wait ends (woken, cancelled with the reader, stream abandoned).
    struct Unpark {
      StreamEventHandler::Queue& queue;
      asio::steady_timer* timer;
      ~Unpark() { std::erase(queue.waiting, timer); }
    } unpark{*queue, &timer};
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

StreamEventHandler::StreamEventHandler(std::string name)
    : EventHandler(std::move(name)), queue_(std::make_shared<Queue>()) {}

rt::Awaitable<void> StreamEventHandler::handle(const Event& event) {
  if (queue_->closed) co_return;
  // A value JSON cannot hold (bytes, an object) is written as its text form rather than failing the
  // model call that emitted it.
  rt::JsonDumpOptions options;
  options.default_fn = rt::json_default_str;
  queue_->items.push_back(rt::dump_json(rt::Value(event.to_map()), options));
  queue_->wake_readers();
}

rt::Awaitable<void> StreamEventHandler::close() {
  queue_->closed = true;
  queue_->wake_readers();
  co_return;
}

rt::AsyncStream<std::string> StreamEventHandler::stream() { return read_queue(queue_); }

bool StreamEventHandler::closed() const noexcept { return queue_->closed; }

std::size_t StreamEventHandler::pending() const noexcept { return queue_->items.size(); }

}  // namespace ornil_core
