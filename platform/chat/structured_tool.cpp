#include "platform/chat/structured_tool.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/errors.hpp"

namespace lc {

namespace {

namespace asio = boost::asio;

// Runs a blocking function on a thread of its own and resumes the caller on its loop afterwards.
// Stands in for rt::to_thread, whose hand-off currently recurses without end inside Asio; once that
// is fixed this becomes `co_await rt::to_thread(...)`. If the caller is cancelled it resumes at once
// with CancelledError; the function still runs to its end and its result is dropped.
rt::Awaitable<rt::Value> call_on_worker(std::function<rt::Value()> fn) {
  struct Outcome {
    explicit Outcome(const asio::any_io_executor& loop) : done(loop) {}
    asio::steady_timer done;  // touched on the loop only
    std::optional<rt::Value> value;
    std::exception_ptr error;
  };
  asio::any_io_executor loop = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>(loop);
  outcome->done.expires_at(asio::steady_timer::time_point::max());
  std::thread([fn = std::move(fn), outcome, tracked = asio::prefer(loop, asio::execution::outstanding_work.tracked)] {
    std::optional<rt::Value> value;
    std::exception_ptr error;
    try {
      value = fn();
    } catch (...) {
      error = std::current_exception();
    }
    asio::post(tracked, [outcome, value = std::move(value), error]() mutable {
      outcome->value = std::move(value);
      outcome->error = error;
      outcome->done.cancel();
    });
  }).detach();
  co_await outcome->done.async_wait(asio::as_tuple(asio::use_awaitable));
  if (outcome->error) std::rethrow_exception(outcome->error);
  if (!outcome->value) throw rt::CancelledError();
  co_return std::move(*outcome->value);
}

}  // namespace

StructuredTool::StructuredTool(std::string name, std::string description, ToolSchema args_schema, SyncFunction func)
    : BaseTool(std::move(name), std::move(description), std::move(args_schema)), func_(std::move(func)) {
  if (!func_) throw rt::ValueError("tool '" + this->name + "' needs a function");
}

StructuredTool::StructuredTool(std::string name, std::string description, ToolSchema args_schema,
                               AsyncFunction coroutine)
    : BaseTool(std::move(name), std::move(description), std::move(args_schema)), coroutine_(std::move(coroutine)) {
  if (!coroutine_) throw rt::ValueError("tool '" + this->name + "' needs a function");
}

rt::Awaitable<rt::Value> StructuredTool::arun(rt::Map args, RunnableConfig config) {
  if (coroutine_) co_return co_await coroutine_(std::move(args), std::move(config));
  // The worker gets its own copy of the function: after a cancellation it may still be running
  // when the tool is gone.
  // Built before the co_await: GCC 12 mishandles a temporary with captures inside a co_await
  // expression.
  std::function<rt::Value()> call = [func = func_, args = std::move(args), config = std::move(config)] {
    return func(args, config);
  };
  co_return co_await call_on_worker(std::move(call));
}

}  // namespace lc
