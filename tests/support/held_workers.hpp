// The runtime's worker pool held busy, for the tests of what a server reads off its loop: every
// worker waits until release(), so work sent to the pool meanwhile (a large body's reading) waits in
// the pool's queue, which is first in, first out, behind the holders. The loop stays free.
//
//   HeldWorkers workers;
//   co_await workers.hold();          // from the loop, before the work to hold back is sent
//   ... what the loop does meanwhile ...
//   workers.release();
//   co_await workers.ended();
#pragma once

#include <future>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/task.hpp"
#include "runtime/async/to_thread.hpp"

namespace ornil::testing {

namespace rt = ornil::rt;

class HeldWorkers {
 public:
  // More than any pool has workers (at most 32): the rest wait in the queue, ahead of what follows.
  static constexpr int kHolders = 40;

  HeldWorkers() = default;
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;
  // Lets the workers go, should a test end early; their tasks end on the loop's later turns.
  ~HeldWorkers() { release(); }

  // Returns once every holder's work is in the pool (each counts itself in the turn that sends it).
  rt::Awaitable<void> hold() {
    for (int i = 0; i < kHolders; ++i) holders_.push_back(rt::spawn(hold_one(released_future_, sent_)));
    const auto loop = co_await boost::asio::this_coro::executor;
    while (*sent_ < kHolders) co_await boost::asio::post(loop, boost::asio::use_awaitable);
  }

  void release() {
    if (released_) return;
    released_ = true;
    released_promise_.set_value();
  }

  rt::Awaitable<void> ended() {
    for (const rt::Task<void>& holder : holders_) co_await holder.wait();
  }

 private:
  static rt::Awaitable<void> hold_one(std::shared_future<void> released, std::shared_ptr<int> sent) {
    auto wait = [released] { released.wait(); };
    ++*sent;
    co_await rt::to_thread(std::move(wait));
  }

  std::promise<void> released_promise_;
  std::shared_future<void> released_future_ = released_promise_.get_future().share();
  bool released_ = false;
  std::shared_ptr<int> sent_ = std::make_shared<int>(0);
  std::vector<rt::Task<void>> holders_;
};

}  // namespace ornil::testing
