#include "platform/a2a/server/detail/run.hpp"

#include <algorithm>

#include "platform/a2a/server/task_events.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/json.hpp"

namespace ornil::a2a::detail {
namespace {

rt::logging::Logger& logger() { return rt::logging::get_logger("a2a.server"); }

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

// Hands the event on: its text to the listeners that write events, the event to the others, one
// RunEvent each way shared by all of that way. A stream that has been cut for falling behind is let
// go; the run goes on.
void hand_to_listeners(Run& run, Event&& event, std::string&& json) {
  auto& listeners = run.listeners;
  if (listeners.empty()) return;
  const bool ends = ends_exchange(event);
  const auto writes = [](const Run::Listener& listener) { return listener.writes_events; };
  const bool readers = !std::all_of(listeners.begin(), listeners.end(), writes);
  std::shared_ptr<const RunEvent> written;
  if (std::any_of(listeners.begin(), listeners.end(), writes)) {
    std::unique_ptr<const Event> unwritten;  // written by the listener itself
    if (json.empty())
      unwritten = readers ? std::make_unique<const Event>(event) : std::make_unique<const Event>(std::move(event));
    written = std::make_shared<const RunEvent>(std::move(unwritten), std::move(json), ends);
  }
  std::shared_ptr<const RunEvent> read;
  if (readers) read = std::make_shared<const RunEvent>(std::make_unique<const Event>(std::move(event)), "", ends);
  for (auto listener = listeners.begin(); listener != listeners.end();) {
    const bool kept = listener->channel->push(listener->writes_events ? written : read);
    listener = kept ? std::next(listener) : listeners.erase(listener);
  }
}

// Applies the event to the run's task. The snapshot last saved is changed in place when only the
// run and the store hold it; a reader holding it keeps it as it was, and the run goes on with a copy.
void apply_to_run(Run& run, const Event& event) {
  if (!run.task) {
    std::optional<Task> first = apply_event(std::nullopt, event, run.first_message());
    if (first) run.task = std::make_shared<Task>(std::move(*first));
    return;
  }
  const bool in_place = run.task.use_count() <= 2;
  if (const auto* whole = std::get_if<Task>(&event); whole && !in_place) {
    run.task = std::make_shared<Task>(*whole);
    return;
  }
  if (!in_place) run.task = std::make_shared<Task>(*run.task);
  apply_event(*run.task, event);
}

// A stored task may hold an event's content one level deeper than the event does (an artifact in
// the task's list of artifacts), and a reply holds the task one level down.
constexpr std::size_t kLevelsAroundAnEvent = 2;
// The largest buffer kept for writing the next event into.
constexpr std::size_t kKeptBuffer = 64 * 1024;

// Writes the event as JSON text into `text`, as a reply's result carries it; why it cannot be
// written, alone or within its stored task, when it cannot. The writer decides: a NaN, text that is
// not UTF-8, a value JSON has no form for, nesting past its limit less the levels around an event.
std::optional<std::string> write_event_json(const Event& event, std::string& text) {
  static const rt::JsonDumpOptions options = [] {
    rt::JsonDumpOptions wire = rt::JsonDumpOptions::wire();
    wire.max_depth -= kLevelsAroundAnEvent;
    return wire;
  }();
  text.clear();
  try {
    rt::JsonWriter json(options, text);
    std::visit([&](const auto& e) { e.write_json(json, rt::DumpOptions{.exclude_none = true}); }, event);
  } catch (const rt::ValueError& e) {
    text.clear();
    return e.message();
  } catch (const rt::TypeError& e) {
    text.clear();
    return e.message();
  }
  return std::nullopt;
}

// What the run stores and sends in place of an event it cannot write: the task fails, and says why.
Event failed_for_unwritable(const Run& run, const std::string& why) {
  logger().error("An event of task %s cannot be written as JSON and fails the task: %s", run.task_id, why);
  TaskStatusUpdateEvent failed;
  failed.task_id = run.task_id;
  failed.context_id = run.context.context_id().value_or("");
  failed.status.state = TaskState::failed;
  failed.status.message = new_agent_text_message("An update of this task cannot be written as JSON: " + why,
                                                 run.context.context_id(), run.task_id);
  failed.status.timestamp = utc_timestamp();
  failed.final = true;
  return Event(std::move(failed));
}

// Checks that the event can be written, putting in its place the failed one when it cannot, and
// gives its JSON text for the listeners (none when no listener writes it). Each event is written
// into one kept text, copied for the listeners.
std::string check_event(Run& run, Event& event) {
  thread_local std::string scratch;
  if (std::optional<std::string> why = write_event_json(event, scratch)) {
    event = failed_for_unwritable(run, *why);
    run.producer->cancel();
    write_event_json(event, scratch);  // should this fail too, a listener writes the event itself
  }
  const bool written = std::any_of(run.listeners.begin(), run.listeners.end(),
                                   [](const Run::Listener& listener) { return listener.writes_events; });
  std::string json = written ? std::string(scratch) : std::string();
  if (scratch.capacity() > kKeptBuffer) std::string().swap(scratch);
  return json;
}

// Applies the run's next queued event to the stored task, then hands it to the listeners. Nothing
// after the run's final event; an event that cannot be written ends the run with a failed one.
rt::Awaitable<void> forward_next_event(State& state, Run& run) {
  std::optional<Event> event = run.queue.try_dequeue_event();
  if (!event || run.ended) co_return;
  std::string json = check_event(run, *event);
  run.ended = ends_exchange(*event);
  if (!std::holds_alternative<Message>(*event)) {
    apply_to_run(run, *event);
    if (run.task) co_await state.store->save_shared(run.task);
  }
  hand_to_listeners(run, std::move(*event), std::move(json));
}

void end_run(State& state, const std::shared_ptr<Run>& run) {
  std::exception_ptr failure;
  if (run->store_failed) failure = std::make_exception_ptr(ServerError(ErrorCode::INTERNAL_ERROR));
  for (const auto& listener : run->listeners) listener.channel->close(failure);
  auto found = state.runs.find(run->task_id);
  if (found != state.runs.end() && found->second == run) state.runs.erase(found);
  run->place.release();
  run->done.set();
}

rt::Awaitable<void> pump(std::shared_ptr<State> state, std::shared_ptr<Run> run) {
  if (const std::optional<Task>& current = run->context.current_task())
    run->task = std::make_shared<Task>(*current);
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

}  // namespace

StreamLimits stream_limits(const DefaultRequestHandlerOptions& options) {
  return {.max_queued_bytes = options.max_stream_queued_bytes, .max_lag = options.max_stream_lag};
}

ServerError error_with_message(ErrorCode code, std::string message) {
  JsonRpcError error = make_error(code);
  error.message = std::move(message);
  return ServerError(std::move(error));
}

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

rt::Awaitable<Task> stored_task(State& state, const std::string& task_id) {
  std::optional<Task> task = co_await state.store->get(task_id);
  if (!task) throw ServerError(ErrorCode::TASK_NOT_FOUND);
  co_return std::move(*task);
}

rt::Awaitable<std::shared_ptr<const Task>> stored_snapshot(State& state, const std::string& task_id) {
  std::shared_ptr<const Task> task = co_await state.store->get_shared(task_id);
  if (!task) throw ServerError(ErrorCode::TASK_NOT_FOUND);
  co_return task;
}

std::shared_ptr<const Task> with_history(std::shared_ptr<const Task> task,
                                         std::optional<int64_t> history_length) {
  if (!history_length || !task->history || *history_length < 0 ||
      task->history->size() <= static_cast<std::size_t>(*history_length))
    return task;
  auto cut = std::make_shared<Task>(*task);
  cut_history(*cut, history_length);
  return cut;
}

rt::Awaitable<Subscription> start_run(std::shared_ptr<State> state, MessageSendParams params,
                                      bool writes_events, rt::Semaphore::Permit place) {
  Message& message = params.message;
  std::optional<Task> current;
  // A task id that names no stored task is the client's choice of id for a new task.
  if (message.task_id) current = co_await state->store->get(*message.task_id);
  if (current) {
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
  std::string task_id = message.task_id ? *message.task_id : rt::Uuid::random4().str();
  std::string context_id = message.context_id ? *message.context_id : rt::Uuid::random4().str();
  if (state->find_run(task_id))
    throw error_with_message(ErrorCode::INVALID_REQUEST, "Task " + task_id + " is still running");

  auto run =
      std::make_shared<Run>(std::move(params), std::move(task_id), std::move(context_id), std::move(current));
  run->place = std::move(place);
  state->runs.emplace(run->task_id, run);
  Subscription subscription(run, writes_events ? std::optional(stream_limits(state->options)) : std::nullopt);
  // Both start now, so a cancel arriving at once finds the producer to stop.
  run->producer.emplace(rt::spawn(produce(state, run)));
  rt::spawn(pump(state, run));
  co_return subscription;
}

}  // namespace ornil::a2a::detail
