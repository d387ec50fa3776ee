// AsyncStream<T>: a pull-based asynchronous generator, the host's async generator.
//
//   AsyncStream<int> count(int n) {
//     ScopeGuard cleanup{...};            // runs exactly once, however the stream ends
//     for (int i = 0; i < n; ++i) {
//       co_await sleep(0.1);              // any Awaitable or Asio operation
//       co_yield i;
//     }
//   }
//   auto s = count(3);                    // nothing has run yet
//   while (auto v = co_await s.next()) use(*v);
//
// How it works: the producer is a coroutine of its own promise type, resumed synchronously by
// next(), which is an ordinary Awaitable running on the consumer's coroutine. When the producer
// awaits something, its await_transform wraps the operation in a small Awaitable and suspends; next()
// awaits that on the consumer's behalf and resumes the producer with the result or the error. So the
// producer runs only inside next() (lazy start, one item per request), on the consumer's executor,
// in the consumer's Context, and under the consumer's cancellation: cancelling the consumer cancels
// the operation the producer waits on, and the producer sees the error where it awaited.
//
// Endings: the producer's body ends (next() gives none), throws (next() rethrows the error, with
// cancellation as CancelledError), or is abandoned at a co_yield when the consumer calls aclose() or
// destroys the stream; the coroutine frame is then destroyed at once. Clean-up therefore belongs in
// destructors (RAII): they run exactly once, synchronously, on every ending. There is no awaiting
// during clean-up. The frame, and with it the producer's parameters, is freed right after the end.
//
// One consumer at a time: a second next() while one is pending raises RuntimeError, and the stream
// object must stay alive and in place while next() is pending.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace detail {

// What the producer's co_await is waiting for, handed to next().
struct StreamPromiseBase {
  std::exception_ptr error;                // the producer's own unhandled error
  std::optional<Awaitable<void>> pending;  // the operation next() must await for the producer
  std::exception_ptr* pending_error = nullptr;
  bool running = false;
};

template <class U>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<U>, bool, U>> value;
  std::exception_ptr error;

  U take() {
    if (error) std::rethrow_exception(error);
    if (!value) throw RuntimeError("a stream operation was not completed");
    if constexpr (!std::is_void_v<U>) return std::move(*value);
  }
};

template <class U>
Awaitable<void> relay(Awaitable<U> operation, Outcome<U>* outcome) {
  if constexpr (std::is_void_v<U>) {
    co_await std::move(operation);
    outcome->value.emplace(true);
  } else {
    outcome->value.emplace(co_await std::move(operation));
  }
}

template <class U>
class StreamAwaiter {
 public:
  StreamAwaiter(StreamPromiseBase& promise, Awaitable<U> operation)
      : promise_(promise), operation_(std::move(operation)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) {
    promise_.pending.emplace(relay(std::move(operation_), &outcome_));
    promise_.pending_error = &outcome_.error;
  }
  U await_resume() { return outcome_.take(); }

 private:
  StreamPromiseBase& promise_;
  Awaitable<U> operation_;
  Outcome<U> outcome_;
};

inline Awaitable<boost::asio::any_io_executor> own_executor() {
  co_return co_await boost::asio::this_coro::executor;
}

[[noreturn]] inline void rethrow_stream_error(std::exception_ptr error) {
  if (is_cancellation(error)) throw CancelledError();
  std::rethrow_exception(error);
}

}  // namespace detail

template <class T>
class AsyncStream {
 public:
  class promise_type : public detail::StreamPromiseBase {
   public:
    AsyncStream get_return_object() { return AsyncStream(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }

    template <class U>
    requires std::is_constructible_v<T, U&&> std::suspend_always yield_value(U&& value) {
      item.emplace(std::forward<U>(value));
      return {};
    }

    template <class U>
    detail::StreamAwaiter<U> await_transform(Awaitable<U> operation) {
      return {*this, std::move(operation)};
    }
    template <class Op>
    requires boost::asio::is_async_operation<Op>::value auto await_transform(Op&& operation) {
      return await_transform(std::forward<Op>(operation)(boost::asio::use_awaitable));
    }
    auto await_transform(boost::asio::this_coro::executor_t) {
      return await_transform(detail::own_executor());
    }

    std::optional<T> item;
  };

  AsyncStream(AsyncStream&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      close_now();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~AsyncStream() { close_now(); }

  // The next item, or none once the stream has ended (and on every call after that).
  Awaitable<std::optional<T>> next() {
    if (!handle_) co_return std::nullopt;
    auto& promise = handle_.promise();
    if (promise.running) throw RuntimeError("anext(): asynchronous generator is already running");
    Running running(promise);
    for (;;) {
      handle_.resume();
      if (promise.pending) {
        Awaitable<void> operation = std::move(*promise.pending);
        promise.pending.reset();
        std::exception_ptr failure;
        try {
          co_await std::move(operation);
        } catch (...) {
          failure = std::current_exception();  // delivered to the producer where it awaited
        }
        if (failure) *promise.pending_error = std::move(failure);
        continue;
      }
      if (handle_.done()) {
        std::exception_ptr error = std::move(promise.error);
        running.release();
        close_now();
        if (error) detail::rethrow_stream_error(std::move(error));
        co_return std::nullopt;
      }
      // Moved straight into the result: a named local would keep a second item in this frame.
      co_return std::exchange(promise.item, std::nullopt);
    }
  }

  // Ends the stream early: the producer is abandoned at its co_yield and its clean-up runs now.
  // Destroying the stream does the same.
  Awaitable<void> aclose() {
    if (handle_ && handle_.promise().running)
      throw RuntimeError("aclose(): asynchronous generator is already running");
    close_now();
    co_return;
  }

  // True once the stream has ended or was closed.
  bool closed() const noexcept { return !handle_; }

 private:
  using Handle = std::coroutine_handle<promise_type>;

  // Marks a next() in progress; released before the frame is freed.
  struct Running {
    explicit Running(promise_type& p) : promise(&p) { p.running = true; }
    ~Running() { release(); }
    void release() noexcept {
      if (promise) std::exchange(promise, nullptr)->running = false;
    }
    promise_type* promise;
  };

  explicit AsyncStream(Handle handle) : handle_(handle) {}

  void close_now() noexcept {
    if (handle_) std::exchange(handle_, nullptr).destroy();
  }

  Handle handle_;
};

}  // namespace ornil::rt
