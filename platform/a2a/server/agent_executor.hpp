// The agent behind a server: the request handler awaits execute() once per incoming task message
// and cancel() once per cancel request, each with its own event queue.
//
// execute() runs as a task of its own, so many run at once and a client that goes away does not
// stop one; cancel() may arrive while execute() for the same task is still waiting.
#pragma once

#include "platform/a2a/server/event_queue.hpp"
#include "platform/a2a/server/request_context.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::a2a {

class AgentExecutor {
 public:
  virtual ~AgentExecutor() = default;

  // Puts the task's events on the queue; the handler closes the queue when this returns.
  virtual rt::Awaitable<void> execute(RequestContext& context, EventQueue& event_queue) = 0;
  // Asks the work of context.task_id() to stop, putting its status (canceled, as a rule) on the
  // queue. An ordinary error from here tells the client the task cannot be canceled.
  virtual rt::Awaitable<void> cancel(RequestContext& context, EventQueue& event_queue) = 0;
};

}  // namespace ornil::a2a
