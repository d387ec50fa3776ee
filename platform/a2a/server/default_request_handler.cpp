/*
 * Builds and tears down the state shared with the run coroutines, which hold it by shared_ptr, so
 * it outlives the handler while runs wind down.
 */
#include "platform/a2a/server/default_request_handler.hpp"

#include "platform/a2a/server/detail/run.hpp"

namespace ornil::a2a {

using detail::State;

DefaultRequestHandler::DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor,
                                             std::shared_ptr<TaskStore> task_store)
    : DefaultRequestHandler(std::move(agent_executor), std::move(task_store), DefaultRequestHandlerOptions{}) {}

DefaultRequestHandler::DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor,
                                             std::shared_ptr<TaskStore> task_store,
                                             DefaultRequestHandlerOptions options)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(agent_executor);
  state_->store = std::move(task_store);
  state_->options = options;
  // Zero leaves places empty, and queued_runs() then gives 0.
  if (options.max_concurrent_runs != 0) state_->places.emplace(options.max_concurrent_runs);
}

DefaultRequestHandler::~DefaultRequestHandler() {
  // Only producers are cancelled: one closes its queue as it unwinds, and its pump drains that
  // queue and ends the run.
  for (auto& [id, run] : state_->runs)
    if (run->producer) run->producer->cancel();
}

// A run counts until end_run() erases it, even after its executor returns.
std::size_t DefaultRequestHandler::active_runs() const noexcept { return state_->runs.size(); }

std::size_t DefaultRequestHandler::queued_runs() const noexcept {
  return state_->places ? state_->places->waiting() : 0;
}

}  // namespace ornil::a2a
