// The demo's approval API: the agent behind two routes on loopback, and the queue on which it
// announces the approval requests its runs raise.
//
//   POST /agent/run       {"message": "...", "thread_id": "..."} -> 200 {"output": ..., "state": "..."}
//   POST /hitl/decision   {"request_id": "...", "decision": "approved", "operator_input": "..."}
//                                                                -> 200 {"status": "ok"}
//
// A run request stays open until the run has ended, through every approval it waits for; the
// decision of a pending request, posted meanwhile on another connection, releases it. A run runs
// on the agent thread "thread_id" names (a new one when absent), and each request it raises is
// announced with that name, so a caller tells its own requests from those of other runs; the
// announcement also tells the decision the API accepts for the request, whoever posts it. Both
// routes take POST only (405 with Allow otherwise; other paths 404) and answer:
//   403 {"error"} to a request from a web page of a foreign origin (any page can make the
//       operator's browser post to loopback), 415 {"error"} to a body not declared
//       application/json, 413 past 16 MiB;
//   400 {"error": what is wrong} to a body that is not a JSON object or whose fields have the
//       wrong kind ("message", "thread_id", "operator_input": text when given; "request_id",
//       "decision": text);
//       nothing changes then;
//   /agent/run: 500 {"error": the run's error text} for a failed run;
//   /hitl/decision: 404 {"error": "\"No pending approval request with id '<id>'\""} (the manager's
//       KeyError as text) for an id never made, already decided or past its time-out; 400 {"error":
//       "Unsupported decision '<decision>' for pending request resolution"}.
// There is no token: whoever reaches the loopback port and holds a request's id decides it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "examples/hitl/run_context.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/http/routes.hpp"
#include "runtime/http/server.hpp"

namespace ornil_agents::examples::hitl_demo {

// The routes of the API for the agent and the queue its notifier fills. Called on the loop that
// will serve them (RuntimeError without one): the agent's notifier always posts each new request
// to that loop, whatever thread the agent announces it on, and the queue is only touched there.
std::pair<ornil::rt::Routes, std::shared_ptr<PendingQueue>> _create_server_app(
    std::shared_ptr<agent::LangGraphReactAgent> agent);

// Serves routes on the running loop between enter() and exit(), like a context of its own.
class _ServerContext {
 public:
  // Nothing starts yet. Port 0: any free one, which port() tells once entered.
  _ServerContext(ornil::rt::Routes app, std::string host, std::uint16_t port);

  // Binds and serves; returns once the server listens. A taken address fails at once, with the
  // server's ConnectionError naming it.
  ornil::rt::Awaitable<void> enter();
  // Stops serving and returns once the server has stopped: requests still running get a second
  // to finish. Nothing happens when the context was not entered.
  ornil::rt::Awaitable<void> exit();

  std::uint16_t port() const noexcept { return _port; }

 private:
  ornil::rt::Routes _app;
  std::string _host;
  std::uint16_t _port;
  std::unique_ptr<ornil::rt::HttpServer> _server;
};

}  // namespace ornil_agents::examples::hitl_demo
