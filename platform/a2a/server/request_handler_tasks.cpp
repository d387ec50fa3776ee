// tasks/get and tasks/resubscribe.
#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/detail/run.hpp"

namespace ornil::a2a {
namespace {

rt::Awaitable<Subscription> subscribe_to_task(std::shared_ptr<detail::State> state, TaskIdParams params) {
  std::shared_ptr<Run> run = state->find_run(params.id);
  // Listening before the read below, so no event falls between the two.
  Subscription subscription(run);
  std::optional<Task> task = co_await state->store->get(params.id);
  if (!task) throw ServerError(ErrorCode::TASK_NOT_FOUND);
  subscription.give_first(std::make_shared<const Event>(std::move(*task)));
  co_return subscription;
}

}  // namespace

rt::Awaitable<Task> DefaultRequestHandler::on_get_task(TaskQueryParams params) {
  std::shared_ptr<detail::State> state = state_;
  Task task = co_await detail::stored_task(*state, params.id);
  detail::cut_history(task, params.history_length);
  co_return task;
}

rt::Awaitable<Subscription> DefaultRequestHandler::subscribe_task(TaskIdParams params) {
  return subscribe_to_task(state_, std::move(params));
}

}  // namespace ornil::a2a
