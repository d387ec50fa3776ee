// message/send and message/stream.
#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/detail/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::a2a {
namespace {

// Refuses the message: said once while messages keep being refused, until one finds a place.
ServerBusyError refused(detail::State& state, std::string why) {
  if (!state.refusing)
    rt::logging::get_logger("a2a.server").warning("Refusing messages while the server is busy: %s", why);
  state.refusing = true;
  return ServerBusyError("The server is busy: " + why + "; try again later");
}

// A place among the handler's max_concurrent_runs for the message's run: at once when one is free
// and nobody waits, else after those that wait before it. ServerBusyError when max_queued_runs
// already wait, or when no place frees within run_queue_timeout.
rt::Awaitable<rt::Semaphore::Permit> take_place(detail::State& state) {
  if (!state.places) co_return rt::Semaphore::Permit();
  rt::Semaphore& places = *state.places;
  const DefaultRequestHandlerOptions& options = state.options;
  const std::string held = "max_concurrent_runs (" + std::to_string(places.permits()) + ")";
  const bool free = places.available() != 0 && places.waiting() == 0;
  if (!free && places.waiting() >= options.max_queued_runs)
    throw refused(state, held + " runs are going and max_queued_runs (" +
                             std::to_string(options.max_queued_runs) + ") messages wait for a place");
  const double patience = std::chrono::duration<double>(options.run_queue_timeout).count();
  std::optional<rt::Semaphore::Permit> place;
  if (free) {
    place.emplace(co_await places.scoped());
  } else {
    try {
      place.emplace(co_await rt::wait_for(places.scoped(), patience));
    } catch (const rt::TimeoutError&) {
    }
  }
  if (!place)
    throw refused(state, "no place among its " + held + " runs came free within run_queue_timeout (" +
                             rt::float_repr(patience) + " s)");
  state.refusing = false;
  co_return std::move(*place);
}

rt::Awaitable<Subscription> start_admitted_run(std::shared_ptr<detail::State> state, MessageSendParams params,
                                               bool writes_events) {
  rt::Semaphore::Permit place = co_await take_place(*state);
  co_return co_await detail::start_run(std::move(state), std::move(params), writes_events, std::move(place));
}

}  // namespace

rt::Awaitable<SendMessageResult> DefaultRequestHandler::on_message_send(MessageSendParams params) {
  std::shared_ptr<detail::State> state = state_;
  const bool blocking = !(params.configuration && params.configuration->blocking == false);
  const std::optional<int64_t> history_length =
      params.configuration ? params.configuration->history_length : std::nullopt;
  Subscription subscription = co_await start_admitted_run(state, std::move(params), false);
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
  co_return SendMessageResult(detail::with_history(std::move(task), history_length));
}

rt::Awaitable<Subscription> DefaultRequestHandler::subscribe_message_stream(MessageSendParams params) {
  return start_admitted_run(state_, std::move(params), true);
}

}  // namespace ornil::a2a
