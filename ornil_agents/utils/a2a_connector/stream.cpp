// The request of an exchange and its stream loop: each reply handed to the step for its kind, its
// response passed through time tracking and normalisation, and yielded before the next is read.
#include <exception>
#include <memory>
#include <utility>

#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "ornil_agents/utils/delegation_budget.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace a2a_connector {

// Text is sent as written; any other value is sent as JSON in a text part.
std::string message_text(const rt::Value& message) {
  if (message.is_text()) return message.as_text();
  return rt::dump_json(message);
}

// Builds the request as plain values and has from_value turn it into the typed parameters. Each
// call creates a new message id, so sending the same message twice gives two distinct messages.
a2a::MessageSendParams streaming_request_params(const rt::Value& message, const rt::Map& kwargs,
                                                std::optional<std::int64_t> delegation_budget) {
  rt::Map text_part;
  text_part.set("kind", "text");
  text_part.set("text", message_text(message));
  rt::Map payload;
  payload.set("kind", "message");
  payload.set("role", "user");
  payload.set("parts", rt::Value::list({rt::Value(std::move(text_part))}));
  payload.set("messageId", rt::Uuid::random4().str());
  // A null or empty id is left out of the payload rather than sent as such; the same holds for the
  // context id below.
  if (const rt::Value* task_id = kwargs.find("task_id"); task_id && task_id->truthy())
    payload.set("taskId", *task_id);
  if (const rt::Value* context_id = kwargs.find("context_id"); context_id && context_id->truthy())
    payload.set("contextId", *context_id);
  // Sent from a delegated run: the remote agent's run is one delegation deeper, with its share.
  rt::Map delegation;
  if (DELEGATION_DEPTH_CVAR.get()) delegation.set(std::string(DELEGATION_DEPTH_KEY), next_delegation_depth());
  // Tests for presence, not size: a share of 0 is sent as well.
  if (delegation_budget) delegation.set(std::string(DELEGATION_BUDGET_KEY), *delegation_budget);
  if (!delegation.empty()) payload.set("metadata", std::move(delegation));
  rt::Map params;
  params.set("message", std::move(payload));
  // The caller's metadata belongs to the request, while the delegation values above sit on the
  // message, so the two cannot overwrite each other.
  params.set("metadata", kwargs.get("metadata", rt::Value(rt::Map{})));
  return a2a::MessageSendParams::from_value(rt::Value(std::move(params)));
}

std::optional<rt::Map> process_event(const a2a::Event& event, ExchangeState& state) {
  // The three markers describe one response, so they are cleared before the event is handled.
  // Otherwise an artifact chunk after a terminal status would still read as terminal in the fold.
  state.response_artifact.reset();
  state.response_terminal = false;
  state.response_closing = false;
  if (const auto* update = std::get_if<a2a::TaskArtifactUpdateEvent>(&event))
    return handle_artifact_update(*update, state);
  if (const auto* status = std::get_if<a2a::TaskStatusUpdateEvent>(&event))
    return handle_status_update(*status, state);
  if (const auto* task = std::get_if<a2a::Task>(&event)) return handle_task(*task, state);
  return handle_message(std::get<a2a::Message>(event));
}

namespace {

// Time tracking, then normalisation, then an empty "artifacts" removed.
rt::Map process_response(rt::Map response, ExchangeState& state) {
  rt::Value tracked(std::move(response));
  // Runs first because normalisation hashes and copies the metadata as the tracker left it.
  state.time_tracker.update_response_metadata(tracked);
  rt::Map out = normalise_metadata(tracked.as_map(), state);
  if (const rt::Value* artifacts = out.find("artifacts"); artifacts && !artifacts->truthy())
    out.erase("artifacts");
  return out;
}

rt::Map jsonrpc_error_response(const a2a::JsonRpcErrorResponse& reply) {
  // Code -32601 with the message "Method not found" reads "JSON-RPC error -32601: Method not
  // found". The remote message passes through excerpt before it is quoted.
  return error_response("JSON-RPC error " + std::to_string(reply.error.code) + ": " +
                        rt::utf8::excerpt(reply.error.message));
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine and outlast the call that
// created the stream. Failures inside are yielded as a last error response.
rt::AsyncStream<rt::Map> exchange_stream(a2a::AgentCard agent_card, rt::Value message, rt::Map kwargs,
                                         std::shared_ptr<ExchangeState> state) {
  std::string failure;
  bool failed = false;
  try {
    StreamingConfig config;
    if (const rt::Value* http_kwargs = kwargs.find("http_kwargs")) {
      config = StreamingConfig::model_validate(rt::Value::map({{"http_kwargs", *http_kwargs}}));
      // Removed once validated, since these settings are for the HTTP client and not for the
      // request.
      kwargs.erase("http_kwargs");
    }
    // A run's delegation spends from its budget before anything is sent.
    std::optional<std::int64_t> delegation_budget;
    if (const std::shared_ptr<DelegationBudget> budget = DELEGATION_BUDGET_CVAR.get()) {
      DelegationBudget::RemoteShare share = budget->spend_remote();
      // A refusal is the one response of the exchange: the stream ends before a client is created.
      if (share.refusal) {
        logger().warning("Refused a delegation to " + agent_card.name + ": " + *share.refusal);
        co_yield error_response(std::move(*share.refusal));
        co_return;
      }
      delegation_budget = share.delegations;
    }
    a2a::MessageSendParams params = streaming_request_params(message, kwargs, delegation_budget);
    rt::HttpClientOptions options = exchange_http_options(config.http_kwargs);
    // One limit replaces both bounds, on what is kept and on what is sent. Without the key the
    // state's own bounds stay; with an explicit null they become the default size.
    if (kwargs.contains("max_answer_size")) {
      const std::size_t max_answer_size = exchange_max_answer_size(kwargs);
      state->kept = ornil_inference::AnswerBound(max_answer_size);
      state->sent = rt::StreamBound(max_answer_size, "max_answer_size");
    }
    // The card is passed without a move because the handler below still reads its url.
    a2a::A2AClient client(agent_card, std::move(options));
    // Comes after the bound may have been replaced above and before the request is sent, so that
    // the stream runs under the caller's limit.
    client.bound_streams(state->sent);
    rt::AsyncStream<a2a::SendStreamingMessageResponse> replies =
        client.send_message_streaming(std::move(params));
    // The next reply is read when the consumer asks for another response, so state does not change
    // while the consumer looks at it.
    while (std::optional<a2a::SendStreamingMessageResponse> reply = co_await replies.next()) {
      if (const auto* error = std::get_if<a2a::JsonRpcErrorResponse>(&*reply)) {
        co_yield jsonrpc_error_response(*error);
        co_return;
      }
      std::optional<rt::Map> response = process_event(std::get<a2a::Event>(*reply), *state);
      // An event with nothing to tell is skipped, though its handler may have updated the state.
      if (!response || response->empty()) continue;
      if (state->response_closing && !state->yield_closing) continue;
      // An error response (a remote task that failed) has nothing to track or normalise.
      if (is_error(*response)) {
        // Ends the exchange even if the remote agent has more replies to send.
        co_yield std::move(*response);
        co_return;
      }
      co_yield process_response(std::move(*response), *state);
    }
  } catch (...) {
    failure = without_user_info(rt::error_text(rt::current_ordinary_error()), agent_card.url);
    // C++ does not allow a co_yield inside a catch handler, so the failure is noted here and
    // yielded after it.
    failed = true;
  }
  if (failed) co_yield error_response(std::move(failure));
}

}  // namespace a2a_connector

rt::AsyncStream<rt::Map> A2AConnector::astream_to_agent(ornil::a2a::AgentCard agent_card, rt::Value message) {
  return astream_to_agent(std::move(agent_card), std::move(message), rt::Map{});
}

rt::AsyncStream<rt::Map> A2AConnector::astream_to_agent(ornil::a2a::AgentCard agent_card, rt::Value message,
                                                        rt::Map kwargs) {
  // Each stream gets a state of its own, so artifacts, times and metadata are not mixed between
  // exchanges. yield_closing is left at its default here, unlike in asend_to_agent.
  return a2a_connector::exchange_stream(std::move(agent_card), std::move(message), std::move(kwargs),
                                        std::make_shared<a2a_connector::ExchangeState>());
}

}  // namespace ornil_agents::utils
