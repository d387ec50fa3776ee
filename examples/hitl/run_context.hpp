// What the workflow and the step runner work with: the HTTP client through which they call the
// demo's approval API, its address, and the queue on which the API announces approval requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ornil_agents/agent/hitl/prompt/base.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/http/client.hpp"

namespace ornil_agents::examples::hitl_demo {

// Unbounded: the agent's side never waits for the operator's. Filled on the demo's loop only.
using PendingQueue = ornil::rt::Channel<agent::hitl::ApprovalRequestPtr>;

// Context object containing runtime dependencies for the HITL demo server.
struct RunContext {
  std::shared_ptr<ornil::rt::HttpClient>
      http_client;  // without time-outs: a run lasts as the operator thinks
  std::string host;
  std::uint16_t port;
  std::shared_ptr<PendingQueue> pending_queue;  // the one _create_server_app made
};

}  // namespace ornil_agents::examples::hitl_demo
