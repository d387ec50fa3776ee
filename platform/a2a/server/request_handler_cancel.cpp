// tasks/cancel.
//
// One cancel of a task goes on at a time, as a task of its own: a cancel asked meanwhile waits for
// it and gets its outcome, and a caller that goes away stops nothing. Whatever the cancel waits for
// (the store, the executor, the end of the run) lets the task move on, so it reads the task again
// after each wait: a task that has ended is not cancelable, and stays as it ended.
#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/detail/run.hpp"
#include "platform/a2a/server/task_events.hpp"
#include "platform/a2a/server/task_updater.hpp"

namespace ornil::a2a {
namespace {

// Asks the executor to cancel; its events go on `queue`. False when it refuses.
rt::Awaitable<bool> ask_to_cancel(detail::State& state, RequestContext& context, EventQueue& queue) {
  bool refused = false;
  try {
    co_await state.executor->cancel(context, queue);
  } catch (...) {
    rt::current_ordinary_error();
    refused = true;
  }
  co_return !refused;
}

// Refuses a task that has ended.
void check_cancelable(const Task& task) {
  if (is_terminal(task.status.state)) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
}

// The end of a task that nothing runs for any more: the executor's events from `queue`, then
// canceled unless they ended it.
Task cancel_without_run(Task task, EventQueue& queue) {
  while (std::optional<Event> event = queue.try_dequeue_event()) apply_event(task, *event);
  if (!is_terminal(task.status.state)) {
    TaskStatusUpdateEvent canceled;
    canceled.task_id = task.id;
    canceled.context_id = task.context_id;
    canceled.status.state = TaskState::canceled;
    canceled.status.timestamp = utc_timestamp();
    canceled.final = true;
    apply_event(task, Event(std::move(canceled)));
  }
  return task;
}

rt::Awaitable<Task> cancel_task(std::shared_ptr<detail::State> state, std::string task_id) {
  struct Leaves {
    detail::State& state;
    const std::string& task_id;
    ~Leaves() { state.cancels.erase(task_id); }
  } leaves{*state, task_id};
  for (;;) {
    Task task = co_await detail::stored_task(*state, task_id);
    check_cancelable(task);
    std::shared_ptr<Run> run = state->find_run(task_id);
    RequestContext context(std::nullopt, task.id, task.context_id, task);
    EventQueue own_queue;
    // With a run going, the cancel's events go through it, so its listeners see them.
    if (!co_await ask_to_cancel(*state, context, run ? run->queue : own_queue))
      throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
    own_queue.close();
    if (run) {
      run->producer->cancel();
      co_await run->done.wait();
    }
    // A message may have started a run meanwhile: that one is stopped too.
    if (state->find_run(task_id)) continue;
    task = co_await detail::stored_task(*state, task_id);
    if (!is_terminal(task.status.state)) {
      task = cancel_without_run(std::move(task), own_queue);
      co_await state->store->save(task);
    }
    if (task.status.state != TaskState::canceled) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
    co_return task;
  }
}

}  // namespace

rt::Awaitable<Task> DefaultRequestHandler::on_cancel_task(TaskIdParams params) {
  std::shared_ptr<detail::State> state = state_;
  auto pending = state->cancels.find(params.id);
  if (pending == state->cancels.end() || pending->second.done())
    pending = state->cancels.insert_or_assign(params.id, rt::spawn(cancel_task(state, params.id))).first;
  // Shielded: a caller that goes away leaves the cancel to the others waiting for it.
  rt::Task<Task> cancel = pending->second;
  co_return co_await rt::shield(cancel);
}

}  // namespace ornil::a2a
