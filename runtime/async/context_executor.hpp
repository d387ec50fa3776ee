// The executor every task runs on: an Asio executor adaptor that holds the task's Context and makes
// it current around every function it executes.
//
// Asio resumes a coroutine by running a completion handler on the handler's associated executor,
// which for an awaitable is the executor it was spawned on. Wrapped in any_io_executor, this adaptor
// therefore sees every resumption of its task (timers, sockets, channels, child tasks, worker-thread
// completions), and plain boost::asio::awaitable code needs no change: `this_coro::executor` yields
// the adaptor, and I/O objects built from it complete through it too. Properties are forwarded to
// the wrapped executor, so the adaptor behaves exactly like it otherwise.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "runtime/async/context.hpp"

namespace ornil::rt {

template <class Inner>
class ContextExecutor {
 public:
  ContextExecutor(Inner inner, std::shared_ptr<Context> context) noexcept
      : inner_(std::move(inner)), context_(std::move(context)) {}

  const Inner& inner() const noexcept { return inner_; }
  const std::shared_ptr<Context>& context() const noexcept { return context_; }

  template <class F>
  void execute(F&& f) const {
    inner_.execute(Installer<std::decay_t<F>>{context_, std::forward<F>(f)});
  }

  template <class Property>
  requires boost::asio::can_query<const Inner&, const Property&>::value
      typename boost::asio::query_result<const Inner&, const Property&>::type
      query(const Property& p) const
      noexcept(boost::asio::is_nothrow_query<const Inner&, const Property&>::value) {
    return boost::asio::query(inner_, p);
  }

  template <class Property>
  requires boost::asio::can_require<const Inner&, const Property&>::value
      ContextExecutor<std::decay_t<typename boost::asio::require_result<const Inner&, const Property&>::type>>
      require(const Property& p)
  const noexcept(boost::asio::is_nothrow_require<const Inner&, const Property&>::value) {
    return {boost::asio::require(inner_, p), context_};
  }

  template <class Property>
  requires boost::asio::can_prefer<const Inner&, const Property&>::value
      ContextExecutor<std::decay_t<typename boost::asio::prefer_result<const Inner&, const Property&>::type>>
      prefer(const Property& p)
  const noexcept(boost::asio::is_nothrow_prefer<const Inner&, const Property&>::value) {
    return {boost::asio::prefer(inner_, p), context_};
  }

  friend bool operator==(const ContextExecutor& a, const ContextExecutor& b) noexcept {
    return a.context_ == b.context_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const ContextExecutor& a, const ContextExecutor& b) noexcept { return !(a == b); }

 private:
  template <class F>
  struct Installer {
    std::shared_ptr<Context> context;
    F function;
    void operator()() {
      detail::ContextScope scope(context.get());
      std::move(function)();
    }
  };

  Inner inner_;
  std::shared_ptr<Context> context_;
};

}  // namespace ornil::rt
