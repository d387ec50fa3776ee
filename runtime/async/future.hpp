// A one-shot result that one side sets and others await, as the host's loop futures.
//
//   Future<int> answer;                   // bound to the running loop
//   answer.set_result(42);                // once; a second result raises InvalidStateError
//   int v = co_await answer.wait();       // at once when done, else suspends until it is
//   co_await wait_for(answer.wait(), 5);  // TimeoutError after 5 s, the future then cancelled
//
// Copies refer to the same future. A waiter whose own task is cancelled cancels the future too, so
// a time-out over wait() leaves it cancelled, as the host does; a result set first, even in the same
// turn of the loop, is never lost: the wait returns it and the time-out does not happen. Like everything on a loop, a future
// is not thread-safe: setting or cancelling it from another thread raises RuntimeError and changes
// nothing; hand the call over to its loop (post to its executor) instead.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/detail/wait_queue.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

// An operation the object's state does not allow now (a second result for a future).
class InvalidStateError : public Error {
 public:
  using Error::Error;
  std::string_view type_name() const noexcept override { return "InvalidStateError"; }
};

template <class T>
class Future {
 public:
  // RuntimeError when no loop runs on this thread.
  Future() : state_(std::make_shared<State>()) {}

  bool done() const noexcept { return state_->done; }
  bool cancelled() const noexcept { return state_->cancelled; }
  // The loop the future belongs to (current_loop_id() when it was made).
  std::uint64_t loop_id() const noexcept { return state_->loop_id; }

  // InvalidStateError when already done (set or cancelled).
  void set_result(T value) {
    check_settable();
    state_->value.emplace(std::move(value));
    finish();
  }
  void set_exception(std::exception_ptr error) {
    check_settable();
    state_->error = std::move(error);
    finish();
  }
  // False when already done; otherwise the future ends cancelled and its waiters get CancelledError.
  bool cancel() {
    check_thread();
    if (state_->done) return false;
    state_->cancelled = true;
    finish();
    return true;
  }

  // Once done: the value, the error set, or CancelledError; InvalidStateError while not done.
  T result() const {
    if (!state_->done) throw InvalidStateError("Result is not set.");
    if (state_->cancelled) throw CancelledError();
    if (state_->error) std::rethrow_exception(state_->error);
    return *state_->value;
  }

  // The result, at once when the future is done. A cancellation of the waiting task cancels the
  // future and raises CancelledError, unless the result was set after the cancellation reached the
  // waiter but before it resumed: the waiter then gets it, since whoever set it was told it was taken.
  Awaitable<T> wait() const { return wait_on(state_); }

 private:
  struct State {
    std::uint64_t loop_id = detail::Loop::current().id();
    bool done = false;
    bool cancelled = false;
    std::optional<T> value;
    std::exception_ptr error;
    detail::WaitQueue waiters;
  };

  explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Holds the state, not the handle: the wait may outlive the Future it was asked of.
  static Awaitable<T> wait_on(std::shared_ptr<State> state) {
    if (!state->done) {
      try {
        co_await state->waiters.wait(&state->done);
      } catch (const CancelledError&) {
        if (Future(state).cancel()) throw;  // else done meanwhile: its outcome is the waiter's
      }
    }
    co_return Future(state).result();
  }

  void check_thread() const {
    if (current_loop_id() != state_->loop_id)
      throw RuntimeError("Future is bound to a different event loop or thread.");
  }
  void check_settable() const {
    check_thread();
    if (state_->done) throw InvalidStateError("invalid state");
  }
  void finish() {
    state_->done = true;
    state_->waiters.wake_all();
  }

  std::shared_ptr<State> state_;
};

}  // namespace ornil::rt
