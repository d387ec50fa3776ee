/*
 * Passes an agent action to a run's handlers one after another without suspending, and wraps those
 * same handlers in a list value for the runs beneath it.
 */
#include "platform/chat/callback_manager.hpp"

namespace ornil::lc {

rt::Awaitable<void> AsyncCallbackManagerForChainRun::on_agent_action(AgentAction action, bool verbose,
                                                                     std::optional<std::string> color) {
  for (const auto& handler : handlers_) handler->on_agent_action(action, verbose, color);
  co_return;
}

Callbacks AsyncCallbackManagerForChainRun::get_child() const {
  rt::List handlers;
  for (const auto& handler : handlers_) handlers.push_back(rt::Value(handler));
  return rt::Value(std::move(handlers));
}

}  // namespace ornil::lc
