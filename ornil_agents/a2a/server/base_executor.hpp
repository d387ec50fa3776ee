// What every A2A server executor of the library shares: the checks that open a task's run, the run
// as a cancellable task of its own, status updates stamped with the task's cumulative time, the
// dispatch of an agent's A2A event records to status and artifact updates, and cancellation.
//
// A concrete executor supplies _process_stream: it runs its agent's stream for one task, hands each
// record to _handle_stream_event, stops at the first true answer and calls _handle_stream_end when
// the stream ran out before that. execute() opens the run with _handle_initial_execute_checks and
// runs _process_stream through _execute_agent_processing.
//
// One run ends with exactly one final status update: the first final one sent wins and any status
// after it is dropped (debug line). canceled is final, as the protocol has it.
//
// Everything runs on the server's loop. The per-task tables are plain maps keyed by A2A task id,
// used without locks: the request handler refuses a message to a task whose run still goes, so one
// task's entries are touched by one run (and its cancel) at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/utils/delegation_budget.hpp"
#include "platform/a2a/server/agent_executor.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/types/artifact.hpp"
#include "platform/a2a/types/message.hpp"
#include "platform/a2a/types/task.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::a2a::server {

// Parameters for status updates. No metadata means an empty mapping; no ids mean the status
// message's own.
struct StatusUpdateParams {
  std::optional<ornil::rt::Map> metadata;
  bool final = false;
  std::optional<std::string> task_id;
  std::optional<std::string> context_id;

  bool operator==(const StatusUpdateParams&) const = default;
};

// What the opening checks of a run give: the task's updater, the query (the message's text parts
// joined by "\n"), the send parameters' metadata, and the run's delegation depth and budget (from
// the message, within the agent's bounds).
struct InitialChecks {
  ornil::a2a::TaskUpdater updater;
  std::string query;
  ornil::rt::Map metadata;
  std::int64_t delegation_depth = 0;
  std::shared_ptr<utils::DelegationBudget> delegation_budget;
};

// The run registered for a task while its agent processing goes.
struct _TaskRun {
  explicit _TaskRun(ornil::rt::Task<void> task) : task(std::move(task)) {}
  ornil::rt::Task<void> task;
  bool final_sent = false;  // a final status went out for this run: nothing more is sent
  // A cancel() waits for the run to stop and reports its end; the run leaves that to it and waits
  // for `cancel_done` before it returns, since the request handler closes the run's queue then.
  bool cancel_reports_end = false;
  ornil::rt::Event cancel_done;
};

// The logger of this module, "ornil_agents.a2a.server.base_executor".
ornil::rt::logging::Logger& base_executor_logger();

class BaseA2AExecutor : public ornil::a2a::AgentExecutor {
 public:
  // The run of a task; its entry goes when the run ends, or when a cancel succeeds.
  std::unordered_map<std::string, std::shared_ptr<_TaskRun>> _active_tasks;
  // Hashes of the tool artifacts sent so far in the task.
  std::unordered_map<std::string, std::set<std::string>> _processed_artifacts;
  // Present (true) once streamed answer text has begun for the task.
  std::unordered_map<std::string, bool> _streaming_artifacts;
  // The artifact id all streamed text of the task shares.
  std::unordered_map<std::string, std::string> _streaming_artifact_ids;
  // Monotonic seconds at the task's first timed update.
  std::unordered_map<std::string, double> _task_start_times;

  // How long cancel() waits for a cancelled run to stop.
  double _cancel_wait_seconds = 5.0;

  BaseA2AExecutor() = default;

  // The opening checks (a refused message ends here, the agent not called), then _process_stream
  // as the task's registered, cancellable run.
  ornil::rt::Awaitable<void> execute(ornil::a2a::RequestContext& context,
                                     ornil::a2a::EventQueue& event_queue) override;

  // Runs the agent's stream for one task and dispatches its records one after another.
  virtual ornil::rt::Awaitable<void> _process_stream(std::string query, ornil::a2a::TaskUpdater updater,
                                                     std::string task_id, std::string context_id,
                                                     ornil::a2a::EventQueue& event_queue,
                                                     ornil::rt::Map metadata) = 0;

  // Cancels the task's run and waits for it to stop, at most 5 seconds, then sends one final
  // canceled status (none when the run already ended with a final one). With nothing running (no
  // run registered, or its run already over) it only logs: the request handler cancels a task
  // nothing runs for itself. A run that does not stop in time stays registered, gets no status
  // here and the call raises TimeoutError, so the client is told the task cannot be canceled; the
  // run still ends canceled once it stops.
  ornil::rt::Awaitable<void> cancel(ornil::a2a::RequestContext& context,
                                    ornil::a2a::EventQueue& event_queue) override;

  // ---- lifecycle ----

  // Drops the task's entry from all five tables.
  void _remove_active_task(const std::string& task_id);
  // Writes the seconds since the task's first timed update under "time" (0.0 the first time, which
  // starts the task's clock). Nothing for no metadata.
  void _apply_cumulative_time(const std::string& task_id, ornil::rt::Map* metadata);
  // Fails the task (and gives none) for a message without parts or without text, or whose
  // delegation depth (utils/delegation_depth.hpp) is past the agent's max_delegation_depth; else
  // reports a new task submitted, the task working, and gives the run's inputs, its budget of
  // delegations the message's within the agent's max_delegations (utils/delegation_budget.hpp).
  ornil::rt::Awaitable<std::optional<InitialChecks>> _handle_initial_execute_checks(
      ornil::a2a::RequestContext& context, ornil::a2a::EventQueue& event_queue);
  // The served agent, whose max_delegation_depth and max_delegations bound a task's run; none
  // here, where the defaults do.
  virtual const agent::AgentInterface* _served_agent() const { return nullptr; }
  // A copy of the send parameters' metadata (never the message's own).
  ornil::rt::Map _extract_metadata(const ornil::a2a::RequestContext& context) const;
  // Sends one status update, time-stamped, with the cumulative time in its metadata. The ids come
  // from the params or else from the message: ValueError when either is missing.
  ornil::rt::Awaitable<void> _update_status(const ornil::a2a::TaskUpdater& updater,
                                            ornil::a2a::TaskState state, ornil::a2a::Message message,
                                            StatusUpdateParams params);
  // Runs the processing as a task registered under the task id, waits for it, and turns its
  // cancellation or failure into the run's final status. Its errors end here.
  ornil::rt::Awaitable<void> _execute_agent_processing(ornil::rt::Awaitable<void> agent_processing_coro,
                                                       ornil::a2a::TaskUpdater updater, std::string task_id,
                                                       std::optional<std::string> context_id);

  // ---- artifacts ----

  // Sends one tool artifact payload, once per task (by its data, name and MIME type). True when it
  // was sent; failures are logged and give false.
  ornil::rt::Awaitable<bool> _handle_artifact_event(ornil::rt::Value payload,
                                                    const ornil::a2a::TaskUpdater& updater,
                                                    std::optional<std::string> task_id);
  // True when the payload was already sent in the task.
  bool _is_duplicate_artifact(const ornil::rt::Map& payload, const std::string& task_id) const;
  std::optional<ornil::a2a::Artifact> _create_a2a_artifact(const ornil::rt::Map& payload) const;
  // A text part for a payload that gives "text", else a file part (text types too: the file keeps
  // its MIME type and bytes); none on failure (a "mime_type" that is no text).
  std::optional<ornil::a2a::Part> _create_artifact_part(const ornil::rt::Map& payload) const;
  // True when the update was put on the queue.
  ornil::rt::Awaitable<bool> _send_artifact_to_client(ornil::a2a::Artifact artifact,
                                                      const ornil::a2a::TaskUpdater& updater,
                                                      std::optional<ornil::rt::Map> metadata);
  // Sends answer text (a text, or a list of content parts) as the task's one streamed artifact;
  // failures are logged.
  ornil::rt::Awaitable<void> _send_content_as_artifact(ornil::rt::Value content,
                                                       ornil::a2a::EventQueue& event_queue,
                                                       std::string task_id, std::string context_id,
                                                       bool append, bool last_chunk,
                                                       std::string artifact_name,
                                                       std::optional<ornil::rt::Map> metadata);

  // ---- dispatch ----

  // Turns one record of the agent's stream into its updates. True once the task is finished (a
  // final response, an error record or the stream's error mapping).
  ornil::rt::Awaitable<bool> _handle_stream_event(const ornil::rt::Map& chunk,
                                                  const ornil::a2a::TaskUpdater& updater, std::string task_id,
                                                  std::string context_id, ornil::a2a::EventQueue& event_queue,
                                                  const ornil::rt::Map* metadata);
  // Fails the task when its stream ran out without finishing it.
  ornil::rt::Awaitable<void> _handle_stream_end(const ornil::a2a::TaskUpdater& updater, std::string task_id,
                                                std::string context_id);
  // Ends a run whose stream failed: "<log_prefix><task id>: <error>" at error level with the trace
  // on `log`, one final failed status "<status_prefix><error>"; then the error goes on.
  ornil::rt::Awaitable<void> _fail_stream(std::exception_ptr failure, ornil::rt::logging::Logger& log,
                                          const std::string& log_prefix, const std::string& status_prefix,
                                          const ornil::a2a::TaskUpdater& updater, std::string task_id,
                                          std::string context_id);
  // The request metadata (without "tool_configs"), then the record's metadata, references, tool
  // information, token usage and thinking information. TypeError for metadata that is no mapping.
  ornil::rt::Map _prepare_event_metadata(const ornil::rt::Map& chunk, const ornil::rt::Map* metadata) const;
  ornil::rt::Awaitable<void> _process_event_artifacts(const ornil::rt::Map& chunk,
                                                      const ornil::a2a::TaskUpdater& updater,
                                                      std::string task_id);
  ornil::rt::Awaitable<bool> _handle_tool_call_event(const ornil::rt::Map& chunk,
                                                     const ornil::a2a::TaskUpdater& updater,
                                                     std::string task_id, std::string context_id,
                                                     const ornil::rt::Map* metadata);
  ornil::rt::Awaitable<bool> _handle_tool_result_event(const ornil::rt::Map& chunk,
                                                       const ornil::a2a::TaskUpdater& updater,
                                                       std::string task_id, std::string context_id,
                                                       const ornil::rt::Map* metadata);
  ornil::rt::Awaitable<bool> _handle_content_chunk_event(const ornil::rt::Map& chunk,
                                                         ornil::a2a::EventQueue& event_queue,
                                                         std::string task_id, std::string context_id,
                                                         ornil::rt::Map final_metadata);
  ornil::rt::Awaitable<bool> _handle_final_response_event(const ornil::rt::Map& chunk,
                                                          const ornil::a2a::TaskUpdater& updater,
                                                          ornil::a2a::EventQueue& event_queue,
                                                          std::string task_id, std::string context_id,
                                                          ornil::rt::Map final_metadata);
  ornil::rt::Awaitable<bool> _handle_status_update_event(const ornil::rt::Map& chunk,
                                                         const ornil::a2a::TaskUpdater& updater,
                                                         std::string task_id, std::string context_id);
  ornil::rt::Awaitable<bool> _handle_error_event(const ornil::rt::Map& chunk,
                                                 const ornil::a2a::TaskUpdater& updater, std::string task_id,
                                                 std::string context_id);
  // "Completed <tool name>", or the record's content.
  ornil::rt::Value _extract_tool_result_status_message(const ornil::rt::Map& chunk) const;

 protected:
  // The instance as the agent kind a concrete executor serves; TypeError "<expected>, got <its type
  // name>" (NoneType for none) when it is no such agent.
  template <class Agent>
  static std::shared_ptr<Agent> agent_of_kind(const std::shared_ptr<ornil::rt::Object>& instance,
                                              const std::string& expected) {
    auto agent = std::dynamic_pointer_cast<Agent>(instance);
    if (!agent) throw ornil::rt::TypeError(expected + ", got " + ornil::rt::Value(instance).type_name());
    return agent;
  }

 private:
  // _update_status for a known run (null: no one-final check).
  ornil::rt::Awaitable<void> send_status(_TaskRun* run, const ornil::a2a::TaskUpdater& updater,
                                         ornil::a2a::TaskState state, ornil::a2a::Message message,
                                         StatusUpdateParams params);
  ornil::rt::Awaitable<bool> send_working_status(const ornil::rt::Value& content,
                                                 ornil::rt::Map final_metadata,
                                                 const ornil::a2a::TaskUpdater& updater,
                                                 const std::string& task_id, const std::string& context_id);
  // Sends the closing status of a run unless the run already had its final one.
  ornil::rt::Awaitable<void> send_closing_status(const std::shared_ptr<_TaskRun>& run,
                                                 const ornil::a2a::TaskUpdater& updater,
                                                 ornil::a2a::TaskState state, std::string text,
                                                 std::optional<std::string> task_id,
                                                 std::optional<std::string> context_id);
};

}  // namespace ornil_agents::a2a::server
