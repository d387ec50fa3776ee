// The runs of a request handler: one execution of the agent for one task, the callers listening to
// its events, and the handler's state that keeps them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/event_queue.hpp"
#include "platform/a2a/server/request_context.hpp"
#include "platform/a2a/server/subscription.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"

namespace ornil::a2a {

struct Run {
  // The context is made in place, so the request's params are not moved once more.
  Run(MessageSendParams&& params, std::string id, std::string context_id, std::optional<Task> current)
      : context(std::move(params), std::move(id), std::move(context_id), std::move(current)),
        task_id(*context.task_id()) {}

  // The message that started the run: the history of a task the run creates.
  const Message& first_message() const { return *context.message(); }

  RequestContext context;
  std::string task_id;
  std::shared_ptr<Task> task;  // as the run's events made it so far: the snapshot last saved
  EventQueue queue;
  struct Listener {
    std::shared_ptr<EventListener> channel;
    bool writes_events;  // writes each event's JSON text (a stream), so it takes the run's
  };
  std::vector<Listener> listeners;
  std::optional<rt::Task<void>> producer;
  rt::Semaphore::Permit place;  // among the handler's max_concurrent_runs, given back as the run ends
  rt::Event done;
  bool store_failed = false;  // the run ended early: its events could not be stored
  // Its final event (one that ends the exchange) has gone out: whatever the run queues afterwards
  // is neither stored nor sent, so a task that has ended never changes.
  bool ended = false;
};

struct DefaultRequestHandler::State {
  std::shared_ptr<AgentExecutor> executor;
  std::shared_ptr<TaskStore> store;
  DefaultRequestHandlerOptions options;
  std::unordered_map<std::string, std::shared_ptr<Run>> runs;
  std::optional<rt::Semaphore> places;  // max_concurrent_runs of them; none without that bound
  bool refusing = false;                // messages were refused since a run last found a place
  // The cancel going on for a task: a cancel asked meanwhile shares its outcome.
  std::unordered_map<std::string, rt::Task<Task>> cancels;

  std::shared_ptr<Run> find_run(const std::string& task_id) const {
    auto found = runs.find(task_id);
    return found == runs.end() ? nullptr : found->second;
  }
};

namespace detail {

using State = DefaultRequestHandler::State;

ServerError error_with_message(ErrorCode code, std::string message);

// What a stream's listener is held to.
StreamLimits stream_limits(const DefaultRequestHandlerOptions& options);

// After this event the caller of message/send has its answer and a stream has its last event.
bool ends_exchange(const Event& event);

// Keeps the last `history_length` messages of the task's history, when given.
void cut_history(Task& task, std::optional<int64_t> history_length);

// The stored task; ServerError (-32001) when there is none.
rt::Awaitable<Task> stored_task(State& state, const std::string& task_id);
rt::Awaitable<std::shared_ptr<const Task>> stored_snapshot(State& state, const std::string& task_id);

// The snapshot with its history cut to `history_length` (a copy only when that changes it).
std::shared_ptr<const Task> with_history(std::shared_ptr<const Task> task,
                                         std::optional<int64_t> history_length);

// Checks the message against the stored task and starts its run, with the caller listening (and
// writing the events it gets, for a stream). The run holds `place` until it ends.
rt::Awaitable<Subscription> start_run(std::shared_ptr<State> state, MessageSendParams params,
                                      bool writes_events, rt::Semaphore::Permit place);

}  // namespace detail
}  // namespace ornil::a2a
