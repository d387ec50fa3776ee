// Waiting inside the graph without the runtime's Event and gather: in this tree their waiter queue
// recurses forever in Boost 1.81 (the erased handler's move assignment), so the graph waits on an
// Asio timer that never expires and is cancelled to wake its waiters. Replace with rt::Event and
// rt::gather once the runtime's fix is in.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "runtime/awaitable.hpp"
#include "runtime/errors.hpp"
#include "runtime/task.hpp"

namespace lg::detail {

namespace rt = ornil::rt;

// An event flag: wait() returns at once while it is set, else when set() is called.
class Signal {
 public:
  void set();
  void clear() noexcept { set_ = false; }
  bool is_set() const noexcept { return set_; }
  // CancelledError when the caller is cancelled while waiting, unless `through_cancellation`.
  rt::Awaitable<bool> wait(bool through_cancellation = false);

 private:
  bool set_ = false;
  // The timers of the waits in progress; each lives in its waiter's frame only while it waits, so a
  // signal may outlive the loop it was used on.
  std::vector<boost::asio::steady_timer*> waiting_;
};

// Waits for every task and gives their results in order. The first task to fail (in time) decides:
// the others are cancelled and awaited to their end, then its error is raised. When the caller is
// cancelled, the tasks are cancelled and awaited, then CancelledError is raised.
template <class T>
rt::Awaitable<std::vector<T>> join(std::vector<rt::Task<T>> tasks) {
  struct Progress {
    Signal changed;
    std::vector<std::size_t> order;
  };
  auto progress = std::make_shared<Progress>();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].core().add_done_callback([progress, i] {
      progress->order.push_back(i);
      progress->changed.set();
    });
  }
  std::exception_ptr failure;
  std::size_t seen = 0;
  try {
    while (seen < tasks.size() && !failure) {
      for (; seen < progress->order.size() && !failure; ++seen) failure = tasks[progress->order[seen]].core().error();
      if (seen < tasks.size() && !failure) {
        progress->changed.clear();
        if (progress->order.size() == seen) (void)co_await progress->changed.wait();
      }
    }
  } catch (...) {
    if (!rt::is_cancellation(std::current_exception())) throw;
    failure = std::make_exception_ptr(rt::CancelledError());
  }
  if (failure) {
    for (auto& task : tasks) task.cancel();
    while (progress->order.size() < tasks.size()) {
      progress->changed.clear();
      (void)co_await progress->changed.wait(true);
    }
    std::rethrow_exception(failure);
  }
  std::vector<T> results;
  results.reserve(tasks.size());
  for (auto& task : tasks) results.push_back(T(task.result()));
  co_return results;
}

}  // namespace lg::detail
