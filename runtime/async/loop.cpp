/*
 * Keeps a per-thread pointer to the running loop, set by the constructor and restored by the
 * destructor; the free functions and Loop::current() read it. Tasks are held weakly, so the loop
 * reaches those still alive without prolonging their lives.
 */
#include "runtime/async/loop.hpp"

#include <atomic>

#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace {
thread_local detail::Loop* running_loop = nullptr;
std::atomic<std::uint64_t> last_loop_id{0};
}  // namespace

bool loop_running() noexcept { return running_loop != nullptr; }

std::uint64_t current_loop_id() noexcept { return running_loop ? running_loop->id() : 0; }

boost::asio::io_context::executor_type current_executor() { return detail::Loop::current().executor(); }

namespace detail {

// The counter starts at 0, so the first loop gets 1 and 0 stays free to mean no loop.
Loop::Loop() : id_(last_loop_id.fetch_add(1, std::memory_order_relaxed) + 1), previous_(running_loop) {
  if (running_loop) throw RuntimeError("run_blocking() cannot be called from a running event loop");
  running_loop = this;
}

Loop::~Loop() {
  // Whatever is left is abandoned with the io_context; make sure nothing signals into it.
  for (auto& [core, weak] : tasks_) {
    if (auto task = weak.lock()) task->forget_loop();
  }
  running_loop = previous_;
}

Loop& Loop::current() {
  if (!running_loop) throw RuntimeError("no running event loop");
  return *running_loop;
}

Loop* Loop::find() noexcept { return running_loop; }

void Loop::track(const std::shared_ptr<TaskCore>& task) { tasks_.emplace(task.get(), task); }

void Loop::untrack(TaskCore* task) noexcept { tasks_.erase(task); }

void Loop::cancel_others(TaskCore* main) {
  // Cancelling from a copy means a track() or untrack() during cancel() cannot invalidate the
  // iteration over tasks_.
  std::vector<std::shared_ptr<TaskCore>> alive;
  for (auto& [core, weak] : tasks_) {
    if (core == main) continue;
    if (auto task = weak.lock()) alive.push_back(std::move(task));
  }
  for (auto& task : alive) task->cancel();
}

void Loop::run(TaskCore& main) {
  // The callback only cancels; io_.run() returns once the remaining work has drained.
  main.add_done_callback([this, &main] { cancel_others(&main); });
  io_.run();
}

}  // namespace detail
}  // namespace ornil::rt
