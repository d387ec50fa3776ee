#include "platform/a2a/server/default_request_handler.hpp"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <vector>

#include "platform/a2a/server/task_events.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "runtime/async/task.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/uuid.hpp"

namespace ornil::a2a {
namespace {

rt::logging::Logger& logger() { return rt::logging::get_logger("a2a.server"); }

ServerError error_with_message(ErrorCode code, std::string message) {
  JsonRpcError error = make_error(code);
  error.message = std::move(message);
  return ServerError(std::move(error));
}

// After this event the caller of message/send has its answer and a stream has its last event.
bool ends_exchange(const Event& event) {
  if (std::holds_alternative<Message>(event)) return true;
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) return status->final;
  if (const auto* task = std::get_if<Task>(&event)) {
    TaskState state = task->status.state;
    return is_terminal(state) || state == TaskState::input_required || state == TaskState::auth_required;
  }
  return false;
}

void cut_history(Task& task, std::optional<int64_t> history_length) {
  if (!history_length || !task.history || *history_length < 0) return;
  auto keep = static_cast<std::size_t>(*history_length);
  std::vector<Message>& history = *task.history;
  if (history.size() > keep)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

// One caller's queue of a run's events.
struct Listener {
  std::list<std::shared_ptr<const Event>>
      events;       // a list: taking from the front is cheap, and empty holds nothing
  rt::Event ready;  // set while there is an event to take or the run has ended
  bool closed = false;
};

// One execution of the agent for one task, and the callers waiting on its events.
struct Run {
  explicit Run(RequestContext context) : task_id(*context.task_id()), context(std::move(context)) {}

  // The message that started the run: the history of a task the run creates.
  const Message& first_message() const { return *context.message(); }

  std::string task_id;
  RequestContext context;
  std::optional<Task> task;  // as the run's events made it so far
  EventQueue queue;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::optional<rt::Task<void>> producer;
  rt::Event done;
  bool store_failed = false;  // the run ended early: its events could not be stored
};

Subscription::Subscription(std::shared_ptr<Run> run)
    : run_(std::move(run)), listener_(std::make_shared<Listener>()) {
  if (run_) {
    run_->listeners.push_back(listener_);
  } else {
    listener_->closed = true;
    listener_->ready.set();
  }
}

void Subscription::give_first(std::shared_ptr<const Event> event) {
  first_ = std::move(event);
  listener_->ready.set();
}

Subscription::Subscription(Subscription&& other) noexcept
    : run_(std::move(other.run_)),
      listener_(std::move(other.listener_)),
      first_(std::move(other.first_)),
      ended_(other.ended_) {}

Subscription::~Subscription() { leave(); }

void Subscription::leave() noexcept {
  if (!run_ || !listener_) return;
  auto& all = run_->listeners;
  all.erase(std::remove(all.begin(), all.end(), listener_), all.end());
}

rt::Awaitable<void> Subscription::wait() { return listener_->ready.wait(); }

std::shared_ptr<const Event> Subscription::take() {
  if (ended_) return nullptr;
  if (first_) {
    if (listener_->events.empty() && !listener_->closed) listener_->ready.clear();
    return std::move(first_);
  }
  Listener& listener = *listener_;
  if (listener.events.empty()) {
    if (!listener.closed) throw rt::RuntimeError("Subscription::take() before wait()");
    ended_ = true;
    if (run_ && run_->store_failed) throw ServerError(ErrorCode::INTERNAL_ERROR);
    return nullptr;
  }
  std::shared_ptr<const Event> event = std::move(listener.events.front());
  listener.events.pop_front();
  if (ends_exchange(*event)) {
    ended_ = true;
    leave();
    listener.events.clear();
    listener.closed = true;
  }
  if (listener.events.empty() && !listener.closed) listener.ready.clear();
  return event;
}

struct DefaultRequestHandler::State : std::enable_shared_from_this<State> {
  std::shared_ptr<AgentExecutor> executor;
  std::shared_ptr<TaskStore> store;
  std::unordered_map<std::string, std::shared_ptr<Run>> runs;

  std::shared_ptr<Run> find_run(const std::string& task_id) const {
    auto found = runs.find(task_id);
    return found == runs.end() ? nullptr : found->second;
  }
};

namespace {

using State = DefaultRequestHandler::State;

// Called inside a catch block: logs the error being handled (cancellation passes through).
void log_current_error(const char* what, const std::string& task_id) {
  std::exception_ptr error = rt::current_ordinary_error();
  try {
    std::rethrow_exception(error);
  } catch (...) {
    logger().exception("%s on task %s", what, task_id);
  }
}

struct ClosesQueue {
  EventQueue& queue;
  ~ClosesQueue() { queue.close(); }
};

// The client learns that the task failed, not why: the error's text stays in the log.
rt::Awaitable<void> report_failure(Run& run) {
  TaskStatusUpdateEvent failed;
  failed.task_id = run.task_id;
  failed.context_id = run.context.context_id().value_or("");
  failed.status.state = TaskState::failed;
  failed.status.timestamp = utc_timestamp();
  failed.final = true;
  Event event(std::move(failed));
  co_await run.queue.enqueue_event(std::move(event));
}

// The frames of produce() and pump() live as long as the run: they keep no event of their own.
rt::Awaitable<void> produce(std::shared_ptr<State> state, std::shared_ptr<Run> run) {
  ClosesQueue closes{run->queue};
  bool failed_run = false;
  try {
    co_await state->executor->execute(run->context, run->queue);
  } catch (...) {
    log_current_error("agent executor failed", run->task_id);
    failed_run = true;
  }
  if (failed_run) co_await report_failure(*run);
}

void hand_to_listeners(Run& run, Event event) {
  if (run.listeners.empty()) return;
  auto shared = std::make_shared<const Event>(std::move(event));
  for (const auto& listener : run.listeners) {
    listener->events.push_back(shared);
    listener->ready.set();
  }
}

// Applies the run's next queued event to the stored task, then hands it to the listeners.
rt::Awaitable<void> forward_next_event(State& state, Run& run) {
  std::optional<Event> event = run.queue.try_dequeue_event();
  if (!event) co_return;
  if (!std::holds_alternative<Message>(*event)) {
    run.task = apply_event(std::move(run.task), *event, run.first_message());
    if (run.task) co_await state.store->save(*run.task);
  }
  hand_to_listeners(run, std::move(*event));
}

void end_run(State& state, const std::shared_ptr<Run>& run) {
  for (const auto& listener : run->listeners) {
    listener->closed = true;
    listener->ready.set();
  }
  auto found = state.runs.find(run->task_id);
  if (found != state.runs.end() && found->second == run) state.runs.erase(found);
  run->done.set();
}

rt::Awaitable<void> pump(std::shared_ptr<State> state, std::shared_ptr<Run> run) {
  run->task = run->context.current_task();
  try {
    for (;;) {
      co_await run->queue.wait_ready();
      if (run->queue.size() == 0 && run->queue.is_closed()) break;
      co_await forward_next_event(*state, *run);
    }
  } catch (...) {
    // A store that fails ends the run; the listeners see their stream end.
    log_current_error("task store failed", run->task_id);
    run->store_failed = true;
    run->producer->cancel();
  }
  end_run(*state, run);
}

// Checks the message against the stored task and starts its run, with the caller listening.
rt::Awaitable<Subscription> start_run(std::shared_ptr<State> state, MessageSendParams params) {
  Message& message = params.message;
  std::optional<Task> current;
  if (message.task_id) {
    current = co_await state->store->get(*message.task_id);
    if (!current) throw ServerError(ErrorCode::TASK_NOT_FOUND);
    if (is_terminal(current->status.state))
      throw error_with_message(ErrorCode::INVALID_PARAMS,
                               "Task " + current->id + " is in a terminal state and takes no more messages");
    if (state->find_run(current->id))
      throw error_with_message(ErrorCode::INVALID_REQUEST, "Task " + current->id + " is still running");
    if (!message.context_id) message.context_id = current->context_id;
    if (!current->history) current->history.emplace();
    current->history->push_back(message);
    co_await state->store->save(*current);
  }
  std::string task_id = message.task_id.value_or(rt::Uuid::random4().str());
  std::string context_id = message.context_id.value_or(rt::Uuid::random4().str());
  if (state->find_run(task_id))
    throw error_with_message(ErrorCode::INVALID_REQUEST, "Task " + task_id + " is still running");

  auto run =
      std::make_shared<Run>(RequestContext(std::move(params), task_id, context_id, std::move(current)));
  state->runs.emplace(task_id, run);
  Subscription subscription(run);
  // Both start now, so a cancel arriving at once finds the producer to stop.
  run->producer.emplace(rt::spawn(produce(state, run)));
  rt::spawn(pump(state, run));
  co_return subscription;
}

rt::Awaitable<Subscription> subscribe_to_task(std::shared_ptr<State> state, TaskIdParams params) {
  std::shared_ptr<Run> run = state->find_run(params.id);
  // Listening before the read below, so no event falls between the two.
  Subscription subscription(run);
  std::optional<Task> task = co_await state->store->get(params.id);
  if (!task) throw ServerError(ErrorCode::TASK_NOT_FOUND);
  subscription.give_first(std::make_shared<const Event>(std::move(*task)));
  co_return subscription;
}

rt::AsyncStream<Event> stream_of(rt::Awaitable<Subscription> opening) {
  Subscription subscription = co_await std::move(opening);
  for (;;) {
    co_await subscription.wait();
    std::shared_ptr<const Event> event = subscription.take();
    if (!event) co_return;
    co_yield *event;
  }
}

rt::Awaitable<Task> stored_task(State& state, const std::string& task_id) {
  std::optional<Task> task = co_await state.store->get(task_id);
  if (!task) throw ServerError(ErrorCode::TASK_NOT_FOUND);
  co_return std::move(*task);
}

}  // namespace

DefaultRequestHandler::DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor,
                                             std::shared_ptr<TaskStore> task_store)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(agent_executor);
  state_->store = std::move(task_store);
}

DefaultRequestHandler::~DefaultRequestHandler() {
  for (auto& [id, run] : state_->runs)
    if (run->producer) run->producer->cancel();
}

std::size_t DefaultRequestHandler::active_runs() const noexcept { return state_->runs.size(); }

rt::Awaitable<SendMessageResult> DefaultRequestHandler::on_message_send(MessageSendParams params) {
  std::shared_ptr<State> state = state_;
  const bool blocking = !(params.configuration && params.configuration->blocking == false);
  const std::optional<int64_t> history_length =
      params.configuration ? params.configuration->history_length : std::nullopt;
  Subscription subscription = co_await start_run(state, std::move(params));
  for (;;) {
    co_await subscription.wait();
    std::shared_ptr<const Event> event = subscription.take();
    if (!event) break;
    if (const auto* message = std::get_if<Message>(&*event)) co_return SendMessageResult(*message);
    if (!blocking || ends_exchange(*event)) break;
  }
  // A run whose events could not be stored ends the wait with an internal error.
  if (subscription.run()->store_failed) throw ServerError(ErrorCode::INTERNAL_ERROR);
  std::optional<Task> task = co_await state->store->get(subscription.run()->task_id);
  if (!task) throw error_with_message(ErrorCode::INTERNAL_ERROR, "Agent did not return any response");
  cut_history(*task, history_length);
  co_return SendMessageResult(std::move(*task));
}

rt::AsyncStream<Event> DefaultRequestHandler::on_message_send_stream(MessageSendParams params) {
  return stream_of(subscribe_message_stream(std::move(params)));
}

rt::Awaitable<Subscription> DefaultRequestHandler::subscribe_message_stream(MessageSendParams params) {
  return start_run(state_, std::move(params));
}

rt::Awaitable<Subscription> DefaultRequestHandler::subscribe_task(TaskIdParams params) {
  return subscribe_to_task(state_, std::move(params));
}

rt::Awaitable<Task> DefaultRequestHandler::on_get_task(TaskQueryParams params) {
  std::shared_ptr<State> state = state_;
  Task task = co_await stored_task(*state, params.id);
  cut_history(task, params.history_length);
  co_return task;
}

rt::Awaitable<Task> DefaultRequestHandler::on_cancel_task(TaskIdParams params) {
  std::shared_ptr<State> state = state_;
  Task task = co_await stored_task(*state, params.id);
  if (is_terminal(task.status.state)) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
  RequestContext context(std::nullopt, task.id, task.context_id, task);
  std::shared_ptr<Run> run = state->find_run(task.id);
  if (run) {
    // The cancel's events go through the run, so its listeners see them.
    bool refused = false;
    try {
      co_await state->executor->cancel(context, run->queue);
    } catch (...) {
      rt::current_ordinary_error();
      refused = true;
    }
    if (refused) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
    run->producer->cancel();
    co_await run->done.wait();
  } else {
    EventQueue queue;
    bool refused = false;
    try {
      co_await state->executor->cancel(context, queue);
    } catch (...) {
      rt::current_ordinary_error();
      refused = true;
    }
    if (refused) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
    queue.close();
    std::optional<Task> updated = task;
    while (std::optional<Event> event = co_await queue.dequeue_event())
      updated = apply_event(std::move(updated), *event,
                            task.history && !task.history->empty() ? task.history->front() : Message{});
    co_await state->store->save(*updated);
  }
  Task result = co_await stored_task(*state, params.id);
  if (result.status.state != TaskState::canceled) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
  co_return result;
}

rt::AsyncStream<Event> DefaultRequestHandler::on_resubscribe_to_task(TaskIdParams params) {
  return stream_of(subscribe_task(std::move(params)));
}

}  // namespace ornil::a2a
