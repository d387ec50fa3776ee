// A task's JSON text (what the task store keeps of an ended task, a reply that carries a task) is
// written on a worker when the task is long: a task of a long turn holds a message for each of its
// tool calls, tens of thousands of them, which takes the loop longer to write than the server's
// other clients can wait. A short one is written at once on the loop, as a worker may be held by a
// blocking tool for seconds.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/a2a/types/task.hpp"
#include "runtime/async/to_thread.hpp"

namespace ornil::a2a {

// Whether the task holds more messages and parts than the loop walks between two of its turns
// (rt::ITEMS_PER_LOOP_TURN).
bool long_task(const Task& task);

// `write()`, on a worker for a long task, else at once. `write` holds by value all it reads: the
// snapshot `task` is one that no one changes any more.
template <class Write>
rt::Awaitable<std::invoke_result_t<Write&>> write_task_text(const std::shared_ptr<const Task>& task,
                                                            Write write) {
  if (!long_task(*task)) co_return write();
  co_return co_await rt::to_thread(std::move(write));
}

}  // namespace ornil::a2a
