// merge(a, b): one stream of the items of two, in order of arrival.
//
// Merging needs both sources pulled at once, so at the first next() each source gets a pump task
// (spawned from the consumer's Context) that pulls it and hands items over through a one-slot
// channel; each source therefore runs ahead of the consumer by at most a couple of items. The merged
// stream ends when both sources have ended, and raises the first error either raises. However it
// ends (end, error, cancellation, aclose, destruction), both pumps are cancelled: a source waiting in
// an operation is cancelled there, and each source is then destroyed by its pump, which runs its
// clean-up. That happens on the loop shortly after the consumer leaves, not inside its destructor.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/async/channel.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/async/task.hpp"

namespace ornil::rt {
namespace detail {

struct SourceEnded {};

template <class T>
using MergeItem = std::variant<T, SourceEnded, std::exception_ptr>;

template <class T>
Awaitable<void> pump(AsyncStream<T> source, std::shared_ptr<Channel<MergeItem<T>>> out) {
  std::exception_ptr failure;
  try {
    while (auto item = co_await source.next())
      co_await out->send(MergeItem<T>(std::in_place_index<0>, std::move(*item)));
  } catch (...) {
    // Carried to the consumer. If the pump itself was cancelled, the send below is refused and the
    // pump ends; otherwise the consumer raises it.
    failure = std::current_exception();
  }
  if (failure) {
    co_await out->send(MergeItem<T>(std::in_place_index<2>, failure));
  } else {
    co_await out->send(MergeItem<T>(std::in_place_index<1>));
  }
}

struct CancelAll {
  std::vector<Task<void>> tasks;
  ~CancelAll() {
    for (auto& task : tasks) task.cancel();
  }
};

}  // namespace detail

template <class T>
AsyncStream<T> merge(AsyncStream<T> a, AsyncStream<T> b) {
  auto channel = std::make_shared<Channel<detail::MergeItem<T>>>(1);
  detail::CancelAll pumps;
  pumps.tasks.push_back(spawn(detail::pump(std::move(a), channel)));
  pumps.tasks.push_back(spawn(detail::pump(std::move(b), channel)));
  for (int open = 2; open > 0;) {
    auto item = co_await channel->receive();
    if (item->index() == 0) {
      co_yield std::move(std::get<0>(*item));
    } else if (item->index() == 1) {
      --open;
    } else {
      std::rethrow_exception(std::get<2>(*item));
    }
  }
}

}  // namespace ornil::rt
