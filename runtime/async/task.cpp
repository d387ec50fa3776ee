/*
 * Carries a task from its waiters to its end. Waiters queue through add_waiter(), which wait_end()
 * wraps as an awaitable, and cancel() only signals the running coroutine. finish() then records
 * the outcome, leaves the loop, wakes the waiters and runs the callbacks. They share done_, so a
 * wait or callback that comes late is served at once.
 */
#include "runtime/async/task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/system_executor.hpp>

namespace ornil::rt::detail {

boost::asio::any_io_executor fallback_executor() noexcept {
  if (Loop* loop = Loop::find()) return loop->executor();
  return boost::asio::system_executor();
}

TaskCore::~TaskCore() = default;

// True means only that the request was emitted; the task may still finish normally.
bool TaskCore::cancel() {
  if (done_ || !loop_) return false;
  signal_.emit(boost::asio::cancellation_type::terminal);
  return true;
}

void TaskCore::add_done_callback(std::function<void()> callback) {
  if (done_) {
    callback();
  } else {
    callbacks_.push_back(std::move(callback));
  }
}

void TaskCore::finish(std::exception_ptr error) {
  // Set before anything is woken, so a callback added from inside another runs at once instead of
  // joining callbacks_.
  done_ = true;
  if (error && is_cancellation(error)) {
    cancelled_ = true;
    error = std::make_exception_ptr(CancelledError());
  }
  error_ = std::move(error);
  if (loop_) loop_->untrack(this);
  while (auto waiter = waiters_.pop_front()) decltype(waiters_)::complete(waiter, {});
  auto callbacks = std::move(callbacks_);
  for (auto& callback : callbacks) callback();
}

void TaskCore::add_waiter(boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
                          WaitMode mode, boost::asio::any_io_executor executor) {
  using Ops = PendingOps<boost::system::error_code>;
  if (done_) {
    waiters_.add(std::move(handler), [](Ops&, const Ops::NodePtr&) {}, std::move(executor));
    Ops::complete(waiters_.pop_front(), {});
  } else if (mode == WaitMode::forward_cancel) {
    // The node stays queued, so the cancelled waiter resumes only when finish() reaches it.
    waiters_.add(std::move(handler), [this](Ops&, const Ops::NodePtr&) { cancel(); }, std::move(executor));
  } else {
    waiters_.add(
        std::move(handler),
        [](Ops& ops, const Ops::NodePtr& node) {
          // Removed first, or finish() would complete the same handler a second time.
          ops.remove(node);
          Ops::complete(node, boost::asio::error::operation_aborted);
        },
        std::move(executor));
  }
}

Awaitable<boost::system::error_code> wait_end(std::shared_ptr<TaskCore> task, WaitMode mode) {
  auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        // Taken before the handler is moved from and its type erased.
        auto executor = PendingOps<boost::system::error_code>::handler_executor(handler);
        task->add_waiter(std::move(handler), mode, std::move(executor));
      },
      token);
  co_return ec;
}

}  // namespace ornil::rt::detail
