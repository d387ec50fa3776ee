/*
 * Puts one agent behind two POST routes and provides the context that serves them. A run request
 * stays suspended in the agent until its approvals are settled, and a decision request settles one
 * through the agent's approval manager. The notifier and the decision route share a map of
 * announced decisions: the notifier fills it on the loop captured at creation, the decision route
 * marks and removes entries. Both routes go through the same stages (refusal, parsing, work,
 * reply), and each stage that fails ends in its own status code.
 */
#include "examples/hitl/server_app.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/async/context.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/parse_body.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/map_reader.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;
using agent::LangGraphReactAgent;
using agent::hitl::ApprovalRequestPtr;

namespace {

rt::HttpResponse json_response(int status, const rt::Value& body) {
  rt::JsonDumpOptions options = rt::JsonDumpOptions::wire();
  options.default_fn = rt::json_default_str;
  return rt::HttpResponse(status, "", rt::Headers{{"Content-Type", "application/json"}},
                          rt::dump_json(body, options));
}

rt::HttpResponse error_response(int status, const std::string& text) {
  return json_response(status, rt::Value::map({{"error", text}}));
}

rt::Value ok_reply() { return rt::Value::map({{"status", "ok"}}); }

// A request the routes refuse before reading its body, or none.
std::optional<rt::HttpResponse> refusal(const rt::HttpServerRequest& request) {
  // The origin is judged first, so a foreign page that posts text/plain gets 403 and not 415.
  if (!rt::origin_is_loopback(request))
    return error_response(403, "requests from web pages are not accepted");
  if (!rt::has_media_type(request.headers, "application/json"))
    return error_response(415, "the body must be declared Content-Type: application/json");
  return std::nullopt;
}

// The body as a JSON object; ValueError saying what it is instead (JsonTooLargeError as it is).
rt::Value json_object(std::string_view text) {
  rt::Value body;
  try {
    body = rt::parse_json(text, rt::JsonParseOptions::wire());
  } catch (const rt::JsonTooLargeError&) {
    // Keeps its type because both routes choose 413 by it; wrapped like the errors below, it would
    // be answered with 400.
    throw;
  } catch (const rt::ValueError& e) {
    throw rt::ValueError(std::string("the body is not JSON: ") + e.what());
  }
  // Valid JSON can still end here: the body [1, 2] parses, but it has no fields to read.
  if (!body.is_map()) throw rt::ValueError("the body must be a JSON object, got " + body.type_name());
  return body;
}

// The thread of the run whose code is running, for the notifier: the run request's "thread_id".
rt::ContextVar<std::string> RUN_THREAD("hitl_demo_run_thread", "");

struct RunRequest {
  std::string query;      // "message", the empty text when absent
  std::string thread_id;  // "thread_id", empty when absent
};

// Passed to parse_body as the parser, so whatever it throws surfaces at that co_await and becomes
// the 400 or 413 reply. The texts are copied into the result because the parsed body ends with
// this function.
RunRequest run_request(std::string_view text) {
  const rt::Value body = json_object(text);
  rt::MapReader reader(body, "run request");
  RunRequest out;
  if (const rt::Value* message = reader.optional("message")) {
    if (!message->is_text()) reader.wrong_kind("message", "str", *message);
    out.query = message->as_text();
  }
  out.thread_id = reader.optional_text("thread_id").value_or("");
  return out;
}

// The requests announced and not yet decided through the API, by identifier.
using AnnouncedDecisions = std::unordered_map<std::string, std::shared_ptr<AcceptedDecision>>;

struct DecisionRequest {
  std::string request_id;
  std::string decision;
  std::string operator_input;
};

// Checks only that the fields are present and of the right kind. Whether the decision word is a
// supported one is left to the manager, which refuses it when the request is resolved.
DecisionRequest decision_request(std::string_view text) {
  const rt::Value body = json_object(text);
  rt::MapReader reader(body, "decision request");
  DecisionRequest out;
  out.request_id = reader.text("request_id");
  out.decision = reader.text("decision");
  out.operator_input = reader.optional_text("operator_input").value_or("");
  return out;
}

// The request is held by reference across the parsing await, so the caller must keep it alive that
// long; the agent is shared by value and lives as long as the coroutine.
rt::Awaitable<rt::HttpResponse> run_agent(std::shared_ptr<LangGraphReactAgent> agent,
                                          const rt::HttpServerRequest& request) {
  if (std::optional<rt::HttpResponse> refused = refusal(request)) co_return *refused;
  RunRequest run;
  try {
    run = co_await rt::parse_body(request.body, run_request);
  } catch (const rt::JsonTooLargeError& e) {
    co_return error_response(413, e.what());
  } catch (const rt::Error& e) {  // ValueError or TypeError: the body's fault
    co_return error_response(400, e.what());
  }
  rt::Map result;
  std::exception_ptr failure;
  // No step limit of our own: the agent keeps its graph's.
  rt::Map options;
  // An absent and an empty "thread_id" are the same here: the agent then gets options without
  // "configurable".
  if (!run.thread_id.empty()) options.set("configurable", rt::Value::map({{"thread_id", run.thread_id}}));
  // Has to be set before the run starts, since the notifier reads it from inside the run. The
  // token is kept so that the earlier value can be put back afterwards.
  const rt::Token<std::string> announced_as = RUN_THREAD.set(run.thread_id);
  try {
    result = co_await agent->arun(std::move(run.query), std::move(options));
  } catch (...) {
    // The ordinary error is only stored here, so that the variable is reset before the reply is
    // chosen.
    failure = rt::current_ordinary_error();
  }
  RUN_THREAD.reset(announced_as);
  if (failure) co_return error_response(500, rt::error_text(failure));
  // The state travels as its printed text, not as nested JSON, so the "state" field is a string in
  // each case, "None" when the run gave no state.
  const rt::Value* state = result.find("full_final_state");
  rt::Map reply;
  reply.set("output", result.get("output"));
  reply.set("state", state ? state->repr() : "None");
  co_return json_response(200, rt::Value(std::move(reply)));
}

rt::Awaitable<rt::HttpResponse> hitl_decision(std::shared_ptr<LangGraphReactAgent> agent,
                                              std::shared_ptr<AnnouncedDecisions> announced,
                                              const rt::HttpServerRequest& request) {
  if (std::optional<rt::HttpResponse> refused = refusal(request)) co_return *refused;
  DecisionRequest decision;
  try {
    decision = co_await rt::parse_body(request.body, decision_request);
  } catch (const rt::JsonTooLargeError& e) {
    co_return error_response(413, e.what());
  } catch (const rt::Error& e) {
    co_return error_response(400, e.what());
  }
  const agent::hitl::ApprovalManagerPtr manager = agent->hitl_manager();
  try {
    // Comes before any change to the announced map: when the manager refuses the id or the word,
    // the operator's panel is not woken and its entry stays.
    manager->resolve_pending_request(decision.request_id, decision.decision, decision.operator_input);
  } catch (const rt::KeyError& e) {
    co_return error_response(404, e.what());
  } catch (const rt::ValueError& e) {
    co_return error_response(400, e.what());
  }
  // Whoever sent it, the operator's panel learns of it.
  if (auto found = announced->find(decision.request_id); found != announced->end()) {
    // The text is written before the event is set, because a prompt woken by the event reads it
    // straight away. It is the decision the manager derives from the posted word, not the word
    // itself.
    found->second->decision = rt::to_string(manager->_resolve_decision_handler(decision.decision).first);
    found->second->accepted.set();
  }
  // Forgets it, and the requests that ended without a decision here (timed out, given up).
  std::erase_if(*announced, [&](const auto& entry) {
    return entry.second->accepted.is_set() || !manager->get_pending_request(entry.first);
  });
  co_return json_response(200, ok_reply());
}

}  // namespace

std::pair<rt::Routes, std::shared_ptr<PendingQueue>> _create_server_app(
    std::shared_ptr<LangGraphReactAgent> agent) {
  // The notifier, the decision route and the returned pair share ownership of these objects as
  // they need them. The notifier does not capture the agent, which would otherwise keep itself
  // alive.
  auto queue = std::make_shared<PendingQueue>();
  auto announced = std::make_shared<AnnouncedDecisions>();
  auto loop = rt::current_executor();
  // The agent may announce a request on any thread: the request always reaches the queue on the
  // app's loop, on its next turn. The thread of its run is read here, in the run's own code.
  agent->register_hitl_notifier([loop, queue, announced](const ApprovalRequestPtr& request) {
    AnnouncedRequest entry{request, RUN_THREAD.get()};
    boost::asio::post(loop, [queue, announced, entry = std::move(entry)] {
      // Recorded before it is queued, so a decision on a request taken from the queue finds its
      // entry. Map and queue hold the same decision object, which is how a decision made in the
      // route reaches the prompt.
      announced->insert_or_assign(entry.request->request_id, entry.decided);
      queue->push(entry);
    });
  });
  rt::Routes routes;
  routes.add("POST", "/agent/run",
             [agent](const rt::HttpServerRequest& request) { return run_agent(agent, request); });
  routes.add("POST", "/hitl/decision", [agent, announced](const rt::HttpServerRequest& request) {
    return hitl_decision(agent, announced, request);
  });
  return {std::move(routes), std::move(queue)};
}

_ServerContext::_ServerContext(rt::Routes app, std::string host, std::uint16_t port)
    : _app(std::move(app)), _host(std::move(host)), _port(port) {}

rt::Awaitable<void> _ServerContext::enter() {
  auto executor = co_await boost::asio::this_coro::executor;
  rt::HttpServerOptions options;
  options.host = _host;
  options.port = _port;
  auto server = std::make_unique<rt::HttpServer>(executor, options);
  // The routes are installed before the server starts, so no early connection meets a server
  // without them.
  _app.install(*server);
  // With port 0 this stores the port really bound. The server becomes a member only after a
  // successful start; if start throws, exit() has nothing to stop.
  _port = server->start();
  _server = std::move(server);
}

rt::Awaitable<void> _ServerContext::exit() {
  if (!_server) co_return;
  co_await _server->stop(std::chrono::seconds(1));
  // Dropping the server marks the context as not entered, so a second exit() returns at once.
  _server.reset();
}

}  // namespace ornil_agents::examples::hitl_demo
