/*
 * Records how a task ends and tells those waiting: cancel only requests the end through the
 * signal, while finish stores the outcome, then resumes waiters and runs callbacks.
 */
#include "runtime/task.hpp"

#include <boost/asio/system_executor.hpp>

namespace ornil::rt::detail {

boost::asio::any_io_executor fallback_executor() noexcept {
  if (Loop* loop = Loop::find()) return loop->executor();
  return boost::asio::system_executor();
}

TaskCore::~TaskCore() = default;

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
  // Set before anything is notified, so a callback added from here on runs at once instead of
  // joining a list already taken.
  done_ = true;
  if (error && is_cancellation(error)) {
    cancelled_ = true;
    error = std::make_exception_ptr(CancelledError());
  }
  error_ = std::move(error);
  if (loop_) loop_->untrack(this);
  resume_waiters();
  auto callbacks = std::move(callbacks_);
  for (auto& callback : callbacks) callback();
}

}  // namespace ornil::rt::detail
