#include "platform/a2a/server/default_request_handler.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/a2a/server/task_events.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "runtime/logging.hpp"
#include "runtime/task.hpp"
#include "runtime/uuid.hpp"

namespace a2a {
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
  if (history.size() > keep) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

// One execution of the agent for one task, and the callers waiting on its events.
struct Run {
  Run(RequestContext context, Message first_message)
      : task_id(*context.task_id()), context(std::move(context)), first_message(std::move(first_message)) {}

  std::string task_id;
  RequestContext context;
  Message first_message;  // the history of a task the run creates
  EventQueue queue;
  std::vector<std::shared_ptr<EventQueue>> listeners;
  std::optional<rt::Task<void>> producer;
  rt::Event done;
  bool store_failed = false;  // the run ended early: its events could not be stored
};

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

// A caller's place among a run's listeners, given up however the caller's wait ends.
class Listening {
 public:
  explicit Listening(std::shared_ptr<Run> run) : run_(std::move(run)), queue_(std::make_shared<EventQueue>()) {
    run_->listeners.push_back(queue_);
  }
  Listening(Listening&&) = default;
  ~Listening() {
    if (!run_) return;
    auto& all = run_->listeners;
    all.erase(std::remove(all.begin(), all.end(), queue_), all.end());
  }
  Run& run() const { return *run_; }
  EventQueue& queue() const { return *queue_; }

 private:
  std::shared_ptr<Run> run_;
  std::shared_ptr<EventQueue> queue_;
};

struct ClosesQueue {
  EventQueue& queue;
  ~ClosesQueue() { queue.close(); }
};

rt::Awaitable<void> produce(std::shared_ptr<State> state, std::shared_ptr<Run> run) {
  ClosesQueue closes{run->queue};
  bool failed_run = false;
  try {
    co_await state->executor->execute(run->context, run->queue);
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    try {
      std::rethrow_exception(error);
    } catch (...) {
      logger().exception("agent executor failed on task %s", run->task_id);
    }
    failed_run = true;
  }
  if (failed_run) {
    // The client learns that the task failed, not why: the error's text stays in the log.
    TaskStatusUpdateEvent failed;
    failed.task_id = run->task_id;
    failed.context_id = run->context.context_id().value_or("");
    failed.status.state = TaskState::failed;
    failed.status.timestamp = utc_timestamp();
    failed.final = true;
    co_await run->queue.enqueue_event(Event(std::move(failed)));
  }
}

// Applies each event of the run to the stored task, then hands it to the listeners.
rt::Awaitable<void> pump(std::shared_ptr<State> state, std::shared_ptr<Run> run) {
  std::optional<Task> task = run->context.current_task();
  try {
    while (std::optional<Event> event = co_await run->queue.dequeue_event()) {
      if (!std::holds_alternative<Message>(*event)) {
        task = apply_event(std::move(task), *event, run->first_message);
        if (task) co_await state->store->save(*task);
      }
      for (const auto& listener : std::vector(run->listeners)) co_await listener->enqueue_event(*event);
    }
  } catch (...) {
    // A store that fails ends the run; the listeners see their stream end.
    std::exception_ptr error = rt::current_ordinary_error();
    try {
      std::rethrow_exception(error);
    } catch (...) {
      logger().exception("task store failed on task %s", run->task_id);
    }
    run->store_failed = true;
    run->producer->cancel();
  }
  for (const auto& listener : run->listeners) listener->close();
  auto found = state->runs.find(run->task_id);
  if (found != state->runs.end() && found->second == run) state->runs.erase(found);
  run->done.set();
}

// Checks the message against the stored task and starts its run, with the caller listening.
rt::Awaitable<Listening> start_run(std::shared_ptr<State> state, MessageSendParams params) {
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

  RequestContext context(std::move(params), task_id, context_id, std::move(current));
  Message first_message = *context.message();
  auto run = std::make_shared<Run>(std::move(context), std::move(first_message));
  state->runs.emplace(task_id, run);
  Listening listening(run);
  // Both start now, so a cancel arriving at once finds the producer to stop.
  run->producer.emplace(rt::spawn(produce(state, run)));
  rt::spawn(pump(state, run));
  co_return listening;
}

// A run whose events could not be stored ends its listeners' waits with an internal error.
void raise_if_store_failed(const Run& run) {
  if (run.store_failed) throw ServerError(ErrorCode::INTERNAL_ERROR);
}

rt::AsyncStream<Event> stream_run(std::shared_ptr<State> state, MessageSendParams params) {
  Listening listening = co_await start_run(state, std::move(params));
  while (std::optional<Event> event = co_await listening.queue().dequeue_event()) {
    const bool last = ends_exchange(*event);
    co_yield std::move(*event);
    if (last) co_return;
  }
  raise_if_store_failed(listening.run());
}

rt::AsyncStream<Event> resubscribe(std::shared_ptr<State> state, TaskIdParams params) {
  std::shared_ptr<Run> run = state->find_run(params.id);
  std::optional<Listening> listening;
  if (run) listening.emplace(run);  // before the read below, so no event falls between the two
  std::optional<Task> task = co_await state->store->get(params.id);
  if (!task) throw ServerError(ErrorCode::TASK_NOT_FOUND);
  co_yield std::move(*task);
  if (!listening) co_return;
  while (std::optional<Event> event = co_await listening->queue().dequeue_event()) {
    const bool last = ends_exchange(*event);
    co_yield std::move(*event);
    if (last) co_return;
  }
  raise_if_store_failed(listening->run());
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
  Listening listening = co_await start_run(state, std::move(params));
  while (std::optional<Event> event = co_await listening.queue().dequeue_event()) {
    if (auto* message = std::get_if<Message>(&*event)) co_return SendMessageResult(std::move(*message));
    if (!blocking || ends_exchange(*event)) break;
  }
  raise_if_store_failed(listening.run());
  std::optional<Task> task = co_await state->store->get(listening.run().task_id);
  if (!task) throw error_with_message(ErrorCode::INTERNAL_ERROR, "Agent did not return any response");
  cut_history(*task, history_length);
  co_return SendMessageResult(std::move(*task));
}

rt::AsyncStream<Event> DefaultRequestHandler::on_message_send_stream(MessageSendParams params) {
  return stream_run(state_, std::move(params));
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
      updated = apply_event(std::move(updated), *event, task.history && !task.history->empty() ? task.history->front() : Message{});
    co_await state->store->save(*updated);
  }
  Task result = co_await stored_task(*state, params.id);
  if (result.status.state != TaskState::canceled) throw ServerError(ErrorCode::TASK_NOT_CANCELABLE);
  co_return result;
}

rt::AsyncStream<Event> DefaultRequestHandler::on_resubscribe_to_task(TaskIdParams params) {
  return resubscribe(state_, std::move(params));
}

}  // namespace a2a
