// The handlers of one chain run (an agent executor's run), and how the run reports to them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/chat/agent_action.hpp"
#include "platform/chat/callbacks.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::lc {

class AsyncCallbackManagerForChainRun {
 public:
  explicit AsyncCallbackManagerForChainRun(std::vector<CallbackHandlerPtr> handlers = {})
      : handlers_(std::move(handlers)) {}

  // Tells every handler, in order, that the run is about to take this action.
  rt::Awaitable<void> on_agent_action(AgentAction action, bool verbose = false,
                                      std::optional<std::string> color = std::nullopt);
  // The handlers for what the run runs (its planning turns, its tools): a new list each time.
  Callbacks get_child() const;

  const std::vector<CallbackHandlerPtr>& handlers() const noexcept { return handlers_; }

 private:
  std::vector<CallbackHandlerPtr> handlers_;
};

}  // namespace ornil::lc
