// tasks/get and tasks/resubscribe.
#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/detail/run.hpp"

namespace ornil::a2a {
namespace {

rt::Awaitable<Subscription> subscribe_to_task(std::shared_ptr<detail::State> state, TaskIdParams params) {
  // Null when nothing runs for the task; its stored state is still given below.
  std::shared_ptr<Run> run = state->find_run(params.id);
  // Listening before the read below, so no event falls between the two.
  Subscription subscription(run, detail::stream_limits(state->options));
  std::shared_ptr<const Task> task = co_await detail::stored_snapshot(*state, params.id);
  // Goes ahead of events that came during the read; the event takes a copy, as the snapshot is
  // shared and const.
  subscription.give_first(
      std::make_shared<const RunEvent>(std::make_unique<const Event>(*task), std::string(), false));
  co_return subscription;
}

}  // namespace

rt::Awaitable<std::shared_ptr<const Task>> DefaultRequestHandler::on_get_task(TaskQueryParams params) {
  // Held in the coroutine's frame, so the state outlasts a handler destroyed during the read.
  std::shared_ptr<detail::State> state = state_;
  std::shared_ptr<const Task> task = co_await detail::stored_snapshot(*state, params.id);
  // Cuts the reply only: the stored snapshot keeps its whole history.
  co_return detail::with_history(std::move(task), params.history_length);
}

rt::Awaitable<Subscription> DefaultRequestHandler::subscribe_task(TaskIdParams params) {
  return subscribe_to_task(state_, std::move(params));
}

}  // namespace ornil::a2a
