// The run of one A2A task: opening checks, the processing as a cancellable task, status updates
// with the cumulative time, and cancellation.
#include "ornil_agents/a2a/server/base_executor.hpp"

#include <algorithm>
#include <exception>

#include "ornil_agents/utils/delegation_depth.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/utils/message.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;

namespace {

void log_with_trace(int level, const std::string& message, const std::exception_ptr& error) {
  base_executor_logger().log(level, rt::Value(message), {}, {.extra = {}, .exc_info = error});
}

// The length of out tells whether a name has gone in yet: the keys tenant and user give
// "['tenant', 'user']", and an empty map gives "[]".
std::string key_names(const rt::Map& map) {
  std::string out = "[";
  for (const auto& [key, value] : map) out += (out.size() > 1 ? ", '" : "'") + key + "'";
  return out + "]";
}

// The run at its depth and with its budget: set in the run's own task, which
// _execute_agent_processing spawns.
rt::Awaitable<void> as_delegation(std::int64_t depth, std::shared_ptr<utils::DelegationBudget> budget,
                                  rt::Awaitable<void> run) {
  utils::DELEGATION_DEPTH_CVAR.set(depth);
  utils::DELEGATION_BUDGET_CVAR.set(std::move(budget));
  co_await std::move(run);
}

}  // namespace

rt::logging::Logger& base_executor_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.a2a.server.base_executor");
  return instance;
}

// The path of one request: checks first, then the agent's stream, wrapped by as_delegation so that
// it runs at the depth and budget the checks worked out, and handed to _execute_agent_processing,
// which runs it as a task and sees to its end.
rt::Awaitable<void> BaseA2AExecutor::execute(pa::RequestContext& context, pa::EventQueue& event_queue) {
  std::optional<InitialChecks> checks = co_await _handle_initial_execute_checks(context, event_queue);
  if (!checks) co_return;  // the task was failed already; the agent is not called
  const std::string task_id = context.task_id().value_or("");
  const std::string context_id = context.context_id().value_or("");
  rt::Awaitable<void> work = _process_stream(std::move(checks->query), checks->updater, task_id, context_id,
                                             event_queue, std::move(checks->metadata));
  co_await _execute_agent_processing(
      as_delegation(checks->delegation_depth, std::move(checks->delegation_budget), std::move(work)),
      checks->updater, task_id, context.context_id());
}

// Drops the entries kept under this id, the start time included, so a later status for the same id
// would count from zero again. An id without entries is no error, which lets cancel() call this
// for a task that isn't registered.
void BaseA2AExecutor::_remove_active_task(const std::string& task_id) {
  _active_tasks.erase(task_id);
  _processed_artifacts.erase(task_id);
  _streaming_artifacts.erase(task_id);
  _streaming_artifact_ids.erase(task_id);
  _task_start_times.erase(task_id);
}

void BaseA2AExecutor::_apply_cumulative_time(const std::string& task_id, rt::Map* metadata) {
  if (!metadata) return;
  const double now = rt::clock::perf_counter();
  // try_emplace stores now only if the task has no start yet, so the first status reports 0.0 and
  // later ones the seconds since then: a start of 10.0 and a now of 12.5 give 2.5.
  auto [start, first] = _task_start_times.try_emplace(task_id, now);
  const double elapsed = first ? 0.0 : std::max(0.0, now - start->second);
  metadata->set("time", elapsed);
}

rt::Map BaseA2AExecutor::_extract_metadata(const pa::RequestContext& context) const {
  rt::Map metadata;
  if (const rt::Map* sent = context.metadata(); sent && !sent->empty()) metadata = *sent;
  // Key names only: the values may carry a tenant's settings.
  base_executor_logger().debug("Final extracted metadata: " + key_names(metadata));
  return metadata;
}

// Each refusal sends a failed status and returns nullopt, which tells execute() to stop. The
// refusals come before submit and start_work, so this method does not announce a refused task as
// working.
rt::Awaitable<std::optional<InitialChecks>> BaseA2AExecutor::_handle_initial_execute_checks(
    pa::RequestContext& context, pa::EventQueue& event_queue) {
  const std::string task_id = context.task_id().value_or("");
  const std::string context_id = context.context_id().value_or("");
  pa::TaskUpdater updater(event_queue, task_id, context_id);
  const pa::Message* message = context.message();
  if (!message || message->parts.empty()) {
    co_await updater.failed(pa::new_agent_text_message("No message content provided."));
    co_return std::nullopt;
  }
  std::string query;
  bool first = true;
  for (const std::string& text : pa::get_text_parts(message->parts)) {
    // A flag, not query.empty(), decides on the line break, so an empty first part still counts as
    // a part: "" and "b" join to "\nb", "one" and "two" to "one\ntwo".
    if (!first) query += '\n';
    query += text;
    first = false;
  }
  if (query.empty()) {
    co_await updater.failed(pa::new_agent_text_message("Extracted query is empty."));
    co_return std::nullopt;
  }
  const agent::AgentInterface* agent = _served_agent();
  const std::int64_t depth = utils::delegation_depth_of(message->metadata);
  const std::int64_t max_depth = agent ? agent->max_delegation_depth : utils::DEFAULT_MAX_DELEGATION_DEPTH;
  if (std::optional<std::string> refusal = utils::delegation_depth_refusal(depth, max_depth)) {
    base_executor_logger().warning("Refused task " + task_id + ": " + *refusal);
    co_await updater.failed(pa::new_agent_text_message(std::move(*refusal)));
    co_return std::nullopt;
  }
  rt::Map metadata = _extract_metadata(context);
  if (!context.current_task()) co_await updater.submit();
  co_await updater.start_work();
  const std::int64_t max_delegations = agent ? agent->max_delegations : utils::DEFAULT_MAX_DELEGATIONS;
  co_return InitialChecks{updater, std::move(query), std::move(metadata), depth,
                          utils::DelegationBudget::of_message(message->metadata, max_delegations)};
}

rt::Awaitable<void> BaseA2AExecutor::_update_status(const pa::TaskUpdater& updater, pa::TaskState state,
                                                    pa::Message message, StatusUpdateParams params) {
  std::shared_ptr<_TaskRun> run;
  // An id in params goes before the one in the message. The look-up must be done before both are
  // moved into send_status. For an id that is not registered run stays null, and the
  // one-final-status rule is not applied.
  const std::optional<std::string>& task_id = params.task_id ? params.task_id : message.task_id;
  if (task_id)
    if (auto registered = _active_tasks.find(*task_id); registered != _active_tasks.end())
      run = registered->second;
  co_await send_status(run.get(), updater, state, std::move(message), std::move(params));
}

rt::Awaitable<void> BaseA2AExecutor::send_status(_TaskRun* run, const pa::TaskUpdater& updater,
                                                 pa::TaskState state, pa::Message message,
                                                 StatusUpdateParams params) {
  std::string timestamp = pa::utc_timestamp();
  // Ids missing from params are taken from the message. If either is still missing, the call
  // throws before final_sent is touched, so it does not use up the run's one final status.
  std::optional<std::string> task_id = params.task_id ? params.task_id : message.task_id;
  std::optional<std::string> context_id = params.context_id ? params.context_id : message.context_id;
  if (!task_id || !context_id)
    throw rt::ValueError("task_id and context_id must be provided or available in the message");

  // One final status per run: the first wins.
  if (run && run->final_sent) {
    base_executor_logger().debug("Dropped a '" + std::string(rt::to_string(state)) + "' status for task " +
                                 *task_id + ": the run already sent its final status");
    co_return;
  }
  // Marked before the await on the queue below, so a second sender that gets its turn meanwhile
  // already finds the run closed.
  if (run && params.final) run->final_sent = true;

  rt::Map metadata = params.metadata && !params.metadata->empty() ? std::move(*params.metadata) : rt::Map();
  // Set after the caller's metadata is taken over, so a "time" key in it is overwritten. It must
  // also come before task_id is moved into the event.
  _apply_cumulative_time(*task_id, &metadata);
  pa::TaskStatusUpdateEvent event;
  event.task_id = std::move(*task_id);
  event.context_id = std::move(*context_id);
  event.final = params.final;
  event.status.state = state;
  event.status.message = std::move(message);
  event.status.timestamp = std::move(timestamp);
  event.metadata = std::move(metadata);
  co_await updater.event_queue().enqueue_event(pa::Event(std::move(event)));
}

rt::Awaitable<void> BaseA2AExecutor::send_closing_status(const std::shared_ptr<_TaskRun>& run,
                                                         const pa::TaskUpdater& updater, pa::TaskState state,
                                                         std::string text, std::optional<std::string> task_id,
                                                         std::optional<std::string> context_id) {
  // The run's own record, registered or not (a cancel may have removed it), decides.
  StatusUpdateParams params{.metadata = std::nullopt,
                            .final = true,
                            .task_id = std::move(task_id),
                            .context_id = std::move(context_id)};
  co_await send_status(run.get(), updater, state, pa::new_agent_text_message(std::move(text)),
                       std::move(params));
}

// Runs the agent as a task of its own and sees it to its end: register, wait, report, remove. An
// error of the run ends as a log line and a status rather than an exception; what is rethrown at
// the end is a failure to send that status.
rt::Awaitable<void> BaseA2AExecutor::_execute_agent_processing(rt::Awaitable<void> agent_processing_coro,
                                                               pa::TaskUpdater updater, std::string task_id,
                                                               std::optional<std::string> context_id) {
  auto run = std::make_shared<_TaskRun>(rt::spawn(std::move(agent_processing_coro)));
  // A second run under the same id takes the entry over. That is why the removal at the end
  // compares the registered run with this one: an older run that ends late must not remove a newer
  // run's records.
  _active_tasks[task_id] = run;

  std::exception_ptr outcome;
  try {
    co_await run->task.wait();
  } catch (...) {
    // Kept rather than handled here, as co_await is not allowed inside a catch block and the
    // closing status has to be awaited.
    outcome = std::current_exception();
  }

  // Set by cancel() when it means to send the final status itself. Waiting for cancel_done keeps
  // this call open until that status is out or cancel() has failed.
  if (run->cancel_reports_end) {
    try {
      co_await run->cancel_done.wait();
    } catch (...) {
      // Cancelled meanwhile: the request handler does so only once the cancel has reported.
      if (!rt::is_cancellation(std::current_exception())) throw;
    }
  }

  std::exception_ptr closing_failure;
  if (outcome) {
    // The closing status goes out before the entries are removed, so it carries the task's time.
    try {
      if (rt::is_cancellation(outcome)) {
        base_executor_logger().info("Agent processing task " + task_id + " was cancelled by client request.");
        if (!run->cancel_reports_end)
          co_await send_closing_status(run, updater, pa::TaskState::canceled, "Task was cancelled by client.",
                                       task_id, context_id);
      } else {
        const std::string text = rt::error_text(outcome);
        log_with_trace(rt::logging::ERROR, "Error during agent execution for task " + task_id + ": " + text,
                       outcome);
        if (!run->cancel_reports_end)
          co_await send_closing_status(run, updater, pa::TaskState::failed, "Error during execution: " + text,
                                       task_id, context_id);
      }
    } catch (...) {
      // Held back until the entries below are dealt with, so a failed send does not leave the run
      // registered.
      closing_failure = std::current_exception();
    }
  }
  // A cancel() that reports the end removes the entries after its status.
  if (auto registered = _active_tasks.find(task_id);
      !run->cancel_reports_end && (registered == _active_tasks.end() || registered->second == run))
    _remove_active_task(task_id);
  if (closing_failure) std::rethrow_exception(closing_failure);
}

// Stops a run and reports it: flag, cancel, bounded wait, status, removal. The flag
// cancel_reports_end decides which side speaks, so _execute_agent_processing sends no closing
// status unless the wait runs out first.
rt::Awaitable<void> BaseA2AExecutor::cancel(pa::RequestContext& context, pa::EventQueue& event_queue) {
  const std::string task_id = context.task_id().value_or("");
  std::shared_ptr<_TaskRun> run;
  if (auto registered = _active_tasks.find(task_id); registered != _active_tasks.end())
    run = registered->second;
  pa::TaskUpdater updater(event_queue, task_id, context.context_id().value_or(""));
  bool cancelled_by_client = false;
  // However this call ends, the run waiting for its report goes on.
  struct Done {
    std::shared_ptr<_TaskRun> run;
    // Runs on each way out of cancel(), exceptions included; without it _execute_agent_processing
    // would go on waiting for cancel_done. It holds its own reference to the run, so the record
    // outlives the removal of the entry.
    ~Done() {
      if (run) run->cancel_done.set();
    }
  } done{run};

  std::exception_ptr stop_error;
  if (run && !run->task.done()) {
    base_executor_logger().info("Attempting to cancel task " + task_id + " due to client request.");
    // Must be set before task.cancel(): once the run ends, the waiting _execute_agent_processing
    // reads the flag to decide whether it reports the end itself.
    run->cancel_reports_end = true;
    run->task.cancel();
    cancelled_by_client = true;
    try {
      // Shielded: neither the time limit nor a cancellation of this call cancels the run again.
      co_await rt::wait_for(rt::shield(run->task), _cancel_wait_seconds);
      base_executor_logger().info("Task " + task_id +
                                  " completed its execution or cleanup after cancellation request.");
    } catch (...) {
      stop_error = std::current_exception();
    }
    if (stop_error && !run->task.done()) {
      base_executor_logger().warning(
          "Timeout waiting for task " + task_id +
          " to complete after cancellation request. It might still be running cleanup in the "
          "background or may not have handled cancellation properly.");
      // Not canceled yet: the run stays registered and reports its own end once it stops.
      run->cancel_reports_end = false;
      // Leaves before _remove_active_task, so the start time survives and the run's own closing
      // status still carries the full elapsed time. cancel() sends no status on this path.
      throw rt::TimeoutError("Task " + task_id + " did not stop within " +
                             rt::Value(_cancel_wait_seconds).str() + " seconds of the cancellation request");
    }
    // Ended, if only as the time ran out: what the run itself ended with is what counts.
    if (stop_error) stop_error = run->task.core().error();
    // Ending in a cancellation is what was asked for, so the error is cleared and the success text
    // below applies.
    if (stop_error && rt::is_cancellation(stop_error)) {
      base_executor_logger().info(
          "Task " + task_id + " was externally cancelled and finished its cancellation logic or timed out.");
      stop_error = nullptr;
    }
  }

  // A status only for a run this call stopped: with nothing running, the run has reported its own
  // end (or will), and a canceled status now would come after it.
  std::optional<std::string> text;
  // Tested first because cancelled_by_client is true as well whenever stop_error is set. Only the
  // first two branches fill text; the others log and send nothing.
  if (stop_error) {
    const std::string error = rt::error_text(stop_error);
    log_with_trace(rt::logging::ERROR,
                   "Error encountered while waiting for cancelled task " + task_id + " to finish: " + error,
                   stop_error);
    text = "Task cancelled, but an error occurred during its cleanup: " + error;
  } else if (cancelled_by_client) {
    text = "Task cancelled successfully by client request.";
  } else if (run && run->task.cancelled()) {
    base_executor_logger().info("Task " + task_id + " was already cancelled when cancel was processed.");
  } else if (run) {
    base_executor_logger().info("Task " + task_id +
                                " was already done (completed/failed) when cancel was processed.");
  } else {
    base_executor_logger().info("Task " + task_id + " was not actively running when cancel was processed.");
  }

  std::exception_ptr send_failure;
  if (text) {
    try {
      // Goes through the run's record, so if the agent got its own final status out before it
      // stopped, this one is dropped.
      co_await send_closing_status(run, updater, pa::TaskState::canceled, std::move(*text), context.task_id(),
                                   context.context_id());
    } catch (...) {
      send_failure = std::current_exception();
    }
  }
  // Comes after the status, whose elapsed time needs the start entry, and is reached even when the
  // send failed, as that error is rethrown only afterwards.
  _remove_active_task(task_id);
  if (send_failure) std::rethrow_exception(send_failure);
}

}  // namespace ornil_agents::a2a::server
