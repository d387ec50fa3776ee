// The HTTP face of an A2A server: the agent card and the JSON-RPC endpoint, as routes on the
// runtime's HTTP server. Other routes can be added to the same server beside them.
//
//   rt::HttpServer http(co_await asio::this_coro::executor);   // 127.0.0.1 unless told otherwise
//   auto handler = std::make_shared<DefaultRequestHandler>(executor, std::make_shared<InMemoryTaskStore>());
//   A2AApplication(card, handler).add_routes(http);
//   std::uint16_t port = http.start();
//
// routes() gives the same routes as a list, for a caller that adds its own after them before
// installing them; the server tries routes in order, so an added route on a path of these is never
// reached.
//
// The application serves its own copy of the card, checked when the application is built
// (check_publishable: a name, a description, a version and an absolute http or https url): a card
// no client could call is refused here with rt::ValidationError, not later by every client.
//
// Routes may be installed before or after the server starts, from the server's loop thread (the
// route table takes no lock); a request that comes before them is answered 404, and one in flight
// is not disturbed by routes added meanwhile. What must outlive what: the routes share the card
// and the request handler, so the application object may go once its routes are taken (as
// above); the server keeps them, and so the handler, until it is destroyed. The handler cancels the
// runs still going when its last owner lets it go: keep a pointer to the handler of your own where
// runs must go on after the server. The server is stopped or destroyed on its loop, before the loop
// itself ends.
//
// Routes: GET "/.well-known/agent.json" and "/.well-known/agent-card.json" give the card; POST at
// the endpoint path ("/" by default) takes JSON-RPC requests. message/stream and
// tasks/resubscribe answer with server-sent events, one JSON-RPC response per event carrying the
// request's id; the other methods with one JSON-RPC response. When the card declares streaming,
// a streamed call refused before its first event (bad params, an unknown task) is answered as a
// stream of that one error; otherwise with a plain JSON reply. Each write sends all the events
// waiting for the stream, up to 1 MiB, so a client that keeps up gets a burst whole. A stream whose
// client falls behind the run by more than the handler lets it (DefaultRequestHandlerOptions::
// max_stream_queued_bytes for max_stream_lag) ends, once the write in progress is done, with a
// last event holding a -32603 error that names both; the connection is closed if the client takes
// nothing of it for the HTTP server's request time-out. A message the handler refuses because it
// holds as many runs as it may (ServerBusyError: max_concurrent_runs, max_queued_runs,
// run_queue_timeout) is answered with 503, Retry-After and the JSON-RPC error, a streamed one too.
// Error replies never carry an exception's text. A body
// that is not declared as JSON (no Content-Type included) gets 415; an oversized one gets the HTTP
// server's 413, and one whose JSON would take more memory than a body of its size may
// (rt::JsonParseOptions::wire()) a 413 with a JSON-RPC -32600 error. A large body (from
// rt::kBodyParsedOffLoopBytes) is read on the worker pool, the server's other connections served
// meanwhile. On a server listening on loopback, every route refuses (403) a request whose Origin
// is not loopback (rt::refusing_foreign_origins): a web page the operator opens cannot make the
// agent act.
#pragma once

#include <memory>
#include <string>

#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/types/agent_card.hpp"
#include "runtime/http/routes.hpp"
#include "runtime/http/server.hpp"

namespace ornil::a2a {

inline constexpr std::string_view AGENT_CARD_PATH = "/.well-known/agent.json";
inline constexpr std::string_view AGENT_CARD_PATH_NEW = "/.well-known/agent-card.json";

class A2AApplication {
 public:
  // Raises rt::ValidationError for a card check_publishable refuses, rt::ValueError without a handler.
  A2AApplication(AgentCard agent_card, std::shared_ptr<DefaultRequestHandler> handler,
                 std::string rpc_path = "/");

  // The card routes, then the JSON-RPC route.
  rt::Routes routes() const;
  // routes() installed on the server.
  void add_routes(rt::HttpServer& server) const;

  const AgentCard& agent_card() const noexcept { return *card_; }
  const std::string& rpc_path() const noexcept { return rpc_path_; }

 private:
  std::shared_ptr<const AgentCard> card_;
  std::shared_ptr<DefaultRequestHandler> handler_;
  std::string rpc_path_;
};

}  // namespace ornil::a2a
