// tasks/cancel.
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

}  // namespace

rt::Awaitable<Task> DefaultRequestHandler::on_cancel_task(TaskIdParams params) {
  std::shared_ptr<detail::State> state = state_;
  Task task = co_await detail::stored_task(*state, params.id);
  if (is_terminal(task.status.state)) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
  RequestContext context(std::nullopt, task.id, task.context_id, task);
  std::shared_ptr<Run> run = state->find_run(task.id);
  if (run) {
    // The cancel's events go through the run, so its listeners see them.
    if (!co_await ask_to_cancel(*state, context, run->queue))
      throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
    run->producer->cancel();
    co_await run->done.wait();
  } else {
    EventQueue queue;
    if (!co_await ask_to_cancel(*state, context, queue)) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
    queue.close();
    std::optional<Task> updated = task;
    const Message first = task.history && !task.history->empty() ? task.history->front() : Message{};
    while (std::optional<Event> event = co_await queue.dequeue_event())
      updated = apply_event(std::move(updated), *event, first);
    co_await state->store->save(*updated);
  }
  Task result = co_await detail::stored_task(*state, params.id);
  if (result.status.state != TaskState::canceled) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
  co_return result;
}

}  // namespace ornil::a2a
