// The request handler of an A2A server: it turns method calls into runs of the agent executor and
// keeps the tasks in the store.
//
// A message starts a run: ids are assigned when the message has none (a task id that names no
// stored task makes a new task of that id), execute() runs as a task of
// its own, and every event it queues is applied to the stored task before it reaches the callers
// waiting on that run. So a caller that goes away (a closed stream, a dropped connection) stops
// nothing but its own wait, and many runs go on at once.
//
// Failures reach the caller as ServerError with the protocol's codes: -32001 for an unknown task,
// -32002 for a task that cannot be canceled, -32602 for a message to a task that has ended,
// -32600 for a message to a task whose run is still going; a message refused because the handler
// holds as many runs as it may, as ServerBusyError (-32603).
#pragma once

#include <memory>
#include <variant>

#include "platform/a2a/server/agent_executor.hpp"
#include "platform/a2a/server/request_handler_options.hpp"
#include "platform/a2a/server/server_error.hpp"
#include "platform/a2a/server/subscription.hpp"
#include "platform/a2a/server/task_store.hpp"
#include "platform/a2a/types/params.hpp"

namespace ornil::a2a {

// The run's task (a snapshot that does not change, as on_get_task gives) or the agent's message.
using SendMessageResult = std::variant<std::shared_ptr<const Task>, Message>;

class DefaultRequestHandler {
 public:
  DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor, std::shared_ptr<TaskStore> task_store);
  DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor, std::shared_ptr<TaskStore> task_store,
                        DefaultRequestHandlerOptions options);
  ~DefaultRequestHandler();
  DefaultRequestHandler(const DefaultRequestHandler&) = delete;
  DefaultRequestHandler& operator=(const DefaultRequestHandler&) = delete;

  // message/send: the task once the run reaches a final event (or its executor returns), or the
  // agent's message when it answers with one. With configuration.blocking false, the task as soon
  // as the run's first event is applied.
  rt::Awaitable<SendMessageResult> on_message_send(MessageSendParams params);
  // tasks/get: the stored task, its history cut to the last historyLength messages when given; a
  // snapshot that does not change.
  rt::Awaitable<std::shared_ptr<const Task>> on_get_task(TaskQueryParams params);
  // tasks/cancel: asks the executor to cancel, stops the run and gives the task once canceled; a
  // task nothing runs for is canceled here. Cancels of one task asked while one goes on share its
  // outcome. A task that has ended, or ends meanwhile, is not cancelable (-32002).
  rt::Awaitable<Task> on_cancel_task(TaskIdParams params);

  // The streamed methods, as subscriptions that a caller may keep open for long: the errors of the
  // request itself come from the co_await, the events and a later error from the subscription.
  // message/stream: the run's events in order, ending after a final status update or a message, or
  // when the executor returns.
  rt::Awaitable<Subscription> subscribe_message_stream(MessageSendParams params);
  // tasks/resubscribe: the stored task, then the events of its run while one is going.
  rt::Awaitable<Subscription> subscribe_task(TaskIdParams params);

  // Runs still going, and messages waiting for a place to start theirs.
  std::size_t active_runs() const noexcept;
  std::size_t queued_runs() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::a2a
