// message/send and message/stream.
#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/detail/run.hpp"

namespace ornil::a2a {

rt::Awaitable<SendMessageResult> DefaultRequestHandler::on_message_send(MessageSendParams params) {
  std::shared_ptr<detail::State> state = state_;
  const bool blocking = !(params.configuration && params.configuration->blocking == false);
  const std::optional<int64_t> history_length =
      params.configuration ? params.configuration->history_length : std::nullopt;
  Subscription subscription = co_await detail::start_run(state, std::move(params), false);
  for (;;) {
    co_await subscription.wait();
    std::shared_ptr<const RunEvent> event = subscription.take();
    if (!event) break;
    if (const auto* message = std::get_if<Message>(event->event.get())) co_return SendMessageResult(*message);
    if (!blocking || event->ends) break;
  }
  // A run whose events could not be stored ends the wait with an internal error.
  if (subscription.run()->store_failed) throw ServerError(ErrorCode::INTERNAL_ERROR);
  // The run's snapshot is the task as it last saved it: what the store holds, not read back.
  std::shared_ptr<const Task> task = subscription.run()->task;
  if (!task) throw detail::error_with_message(ErrorCode::INTERNAL_ERROR, "Agent did not return any response");
  task = detail::with_history(std::move(task), history_length);
  co_return SendMessageResult(*task);
}

rt::Awaitable<Subscription> DefaultRequestHandler::subscribe_message_stream(MessageSendParams params) {
  return detail::start_run(state_, std::move(params), true);
}

}  // namespace ornil::a2a
