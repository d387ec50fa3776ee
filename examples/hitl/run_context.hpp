// What the workflow and the step runner work with: the HTTP client through which they call the
// demo's approval API, its address, and the queue on which the API announces approval requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ornil_agents/agent/hitl/prompt/base.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/http/client.hpp"

namespace ornil_agents::examples::hitl_demo {

// The decision the API accepted for a request it announced, from the panel or from anyone else.
struct AcceptedDecision {
  ornil::rt::Event accepted;  // set once, when the API answers a decision for the request with 200
  std::string decision;       // then "approved", "rejected" or "skipped"
};

// An approval request as the API announces it.
struct AnnouncedRequest {
  agent::hitl::ApprovalRequestPtr request;
  std::string thread_id;  // of the run that raised it: its run request's "thread_id", else empty
  std::shared_ptr<AcceptedDecision> decided = std::make_shared<AcceptedDecision>();
};

// Unbounded: the agent's side never waits for the operator's. Filled on the demo's loop only.
using PendingQueue = ornil::rt::Channel<AnnouncedRequest>;

// Context object containing runtime dependencies for the HITL demo server.
struct RunContext {
  std::shared_ptr<ornil::rt::HttpClient>
      http_client;  // without time-outs: a run lasts as the operator thinks
  std::string host;
  std::uint16_t port;
  std::shared_ptr<PendingQueue> pending_queue;  // the one _create_server_app made
};

}  // namespace ornil_agents::examples::hitl_demo
