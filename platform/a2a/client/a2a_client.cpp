/*
 * Posts JSON-RPC requests over a shared HTTP client and turns the answers into typed results or
 * the error the server sent. Calls with one reply go through call, streamed ones through
 * stream_replies, which yields a reply for each event that has data. A result of a kind its method
 * does not allow raises a ValidationError. Agent cards are read with plain GETs whose failures are
 * first recorded in an AgentCardRead, then rethrown by the fetch functions. The helper coroutines
 * take client, url and body by value, so they hold what they need while suspended.
 */
#include "platform/a2a/client/a2a_client.hpp"

#include <vector>

#include "platform/a2a/types/a2a_request.hpp"
#include "runtime/http/sse_reader.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/json.hpp"

namespace ornil::a2a {
namespace {

std::string request_body(Method method, RequestParams params) {
  // Each request carries a new random UUID, as text, for its JSON-RPC id.
  A2ARequest request{rt::Value(rt::Uuid::random4().str()), method, std::move(params)};
  return rt::dump_json(request.to_value(), rt::JsonDumpOptions::wire());
}

rt::HttpRequest rpc_request(const std::string& url, std::string body, std::string_view accept) {
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  headers.set("Accept", accept);
  return rt::HttpRequest("POST", url, std::move(headers), std::move(body));
}

SendStreamingMessageResponse read_stream_reply(std::string_view text) {
  JsonRpcResponse reply = response_from_value(rt::parse_json(text, rt::JsonParseOptions::wire()));
  // The error is taken out first because only a success reply has a result to read as an event.
  if (auto* error = std::get_if<JsonRpcErrorResponse>(&reply)) return std::move(*error);
  return event_from_value(std::get<JsonRpcSuccessResponse>(reply).result);
}

// The parameters are values because the body runs only once the stream is read, when the caller's
// own arguments may be gone.
rt::AsyncStream<SendStreamingMessageResponse> stream_replies(std::shared_ptr<rt::HttpClient> http,
                                                             std::string url, std::string body,
                                                             rt::StreamBound bound) {
  rt::HttpResponseStream response =
      co_await http->stream(rpc_request(url, std::move(body), "text/event-stream"));
  // Checked before the media type, so an HTTP error status is raised instead of its body being
  // parsed as a reply.
  co_await response.raise_for_status();
  if (!rt::has_media_type(response.headers(), "text/event-stream")) {
    // A request refused before its first event comes back as one plain reply.
    std::string text = co_await response.read_all();
    // This one reply may be an event as well as an error; either way the stream ends after it.
    co_yield read_stream_reply(text);
    co_return;
  }
  rt::SseReader events(std::move(response), http->options().max_body_size, std::move(bound));
  while (std::optional<rt::SseEvent> event = co_await events.next()) {
    // An event without data has no JSON in it, and parsing the empty text would raise and end the
    // stream.
    if (event->data.empty()) continue;
    SendStreamingMessageResponse reply = read_stream_reply(event->data);
    // Noted before the reply is moved out to the reader, as it decides whether the stream goes on.
    const bool is_error = std::holds_alternative<JsonRpcErrorResponse>(reply);
    co_yield std::move(reply);
    if (is_error) co_return;
  }
}

// One JSON-RPC exchange answered by one reply.
rt::Awaitable<JsonRpcResponse> call(std::shared_ptr<rt::HttpClient> http, std::string url, std::string body) {
  rt::HttpResponse response = co_await http->request(rpc_request(url, std::move(body), "application/json"));
  response.raise_for_status();
  co_return response_from_value(rt::parse_json(response.body, rt::JsonParseOptions::wire()));
}

rt::Awaitable<std::variant<Task, JsonRpcErrorResponse>> call_for_task(std::shared_ptr<rt::HttpClient> http,
                                                                      std::string url, std::string body,
                                                                      std::string_view method) {
  JsonRpcResponse reply = co_await call(std::move(http), std::move(url), std::move(body));
  using TaskOrError = std::variant<Task, JsonRpcErrorResponse>;
  if (auto* error = std::get_if<JsonRpcErrorResponse>(&reply)) co_return TaskOrError(std::move(*error));
  // event_from_value accepts every event kind, so a well-formed message gets this far and is then
  // refused by the throw below.
  Event result = event_from_value(std::get<JsonRpcSuccessResponse>(reply).result);
  if (auto* task = std::get_if<Task>(&result)) co_return TaskOrError(std::move(*task));
  throw rt::ValidationError(
      std::string(method) + " response",
      {rt::FieldError{
          {"result", "kind"}, "the result of " + std::string(method) + " is a task", "value_error"}});
}

// The card at one address, or how reading it failed.
rt::Awaitable<AgentCardRead> read_card_at(std::shared_ptr<rt::HttpClient> http, std::string url) {
  AgentCardRead read;
  read.card_url = std::move(url);
  // Declared outside both try blocks: the first fills it and the second parses its body, which
  // keeps a failed request apart from a bad card.
  rt::HttpResponse response;
  try {
    rt::Headers headers;
    headers.set("Accept", "application/json");
    response = co_await http->request(rt::HttpRequest("GET", read.card_url, std::move(headers)));
    // Stored before raise_for_status can throw, so read_agent_card still sees the 404 that sends
    // it to the second address.
    read.status = response.status;
    response.raise_for_status(read.card_url);  // a redirect that was not followed is no card either
  } catch (...) {
    read.failure = AgentCardRead::Failure::request;
    // Cancellation is not kept here; it leaves the coroutine as an exception.
    read.error = rt::current_ordinary_error();
    co_return read;
  }
  try {
    read.card = AgentCard::from_value(rt::parse_json(response.body, rt::JsonParseOptions::wire()));
  } catch (...) {
    // The status stays that of the successful answer, so an invalid card is not mistaken for a
    // missing one.
    read.failure = AgentCardRead::Failure::body;
    read.error = rt::current_ordinary_error();
  }
  co_return read;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

AgentCard card_or_raise(AgentCardRead read) {
  if (read.error) std::rethrow_exception(read.error);
  // Relies on read_card_at setting either the error or the card, so without an error there is a
  // card to take.
  return std::move(*read.card);
}

rt::Awaitable<AgentCard> fetch_card(std::shared_ptr<rt::HttpClient> http, std::string base_url) {
  co_return card_or_raise(co_await read_agent_card(std::move(http), std::move(base_url)));
}

rt::Awaitable<AgentCard> fetch_card_at(std::shared_ptr<rt::HttpClient> http, std::string url) {
  co_return card_or_raise(co_await read_card_at(std::move(http), std::move(url)));
}

}  // namespace

rt::Awaitable<AgentCardRead> read_agent_card(std::shared_ptr<rt::HttpClient> http, std::string base_url) {
  base_url = without_trailing_slashes(std::move(base_url));
  AgentCardRead first = co_await read_card_at(http, base_url + "/.well-known/agent.json");
  // Only a 404 goes on to the second address. A card, a status such as 500, a time-out (status 0)
  // or a 200 with an invalid body is returned at once.
  if (first.failure != AgentCardRead::Failure::request || first.status != 404) co_return first;
  // Servers of later protocol versions publish the card only under the newer name.
  AgentCardRead newer = co_await read_card_at(std::move(http), base_url + "/.well-known/agent-card.json");
  // If the first address answers 404 and the second 500, the 404 is what the caller gets.
  co_return newer.card ? std::move(newer) : std::move(first);
}

rt::Awaitable<AgentCard> fetch_agent_card(std::string base_url) {
  return fetch_card(std::make_shared<rt::HttpClient>(), std::move(base_url));
}

rt::Awaitable<AgentCard> fetch_agent_card(std::string base_url, std::string card_path) {
  return fetch_agent_card(std::move(base_url), std::move(card_path), rt::HttpClientOptions());
}

rt::Awaitable<AgentCard> fetch_agent_card(std::string base_url, std::string card_path,
                                          rt::HttpClientOptions options) {
  // "card.json" and "/card.json" name the same address, and an empty path becomes "/". This
  // address is the only one tried, with no second attempt after a 404.
  if (card_path.empty() || card_path.front() != '/') card_path.insert(card_path.begin(), '/');
  return fetch_card_at(std::make_shared<rt::HttpClient>(std::move(options)),
                       without_trailing_slashes(std::move(base_url)) + card_path);
}

// Only the card's url is used; the card itself is not kept.
A2AClient::A2AClient(const AgentCard& agent_card) : A2AClient(agent_card.url, rt::HttpClientOptions{}) {}

A2AClient::A2AClient(const AgentCard& agent_card, rt::HttpClientOptions options)
    : A2AClient(agent_card.url, std::move(options)) {}

A2AClient::A2AClient(std::string url) : A2AClient(std::move(url), rt::HttpClientOptions{}) {}

// The other constructors end here. The HTTP client is shared with the calls and streams started
// from this object, so a stream can outlive it.
A2AClient::A2AClient(std::string url, rt::HttpClientOptions options)
    : url_(std::move(url)), http_(std::make_shared<rt::HttpClient>(std::move(options))) {}

rt::Awaitable<SendMessageResponse> A2AClient::send_message(MessageSendParams params) {
  JsonRpcResponse reply = co_await call(http_, url_, request_body(Method::MESSAGE_SEND, std::move(params)));
  if (auto* error = std::get_if<JsonRpcErrorResponse>(&reply))
    co_return SendMessageResponse(std::move(*error));
  // The reply is parsed as any event, then narrowed: a status update, though valid in a stream, is
  // refused here.
  Event result = event_from_value(std::get<JsonRpcSuccessResponse>(reply).result);
  if (auto* task = std::get_if<Task>(&result)) co_return SendMessageResponse(std::move(*task));
  if (auto* message = std::get_if<Message>(&result)) co_return SendMessageResponse(std::move(*message));
  throw rt::ValidationError(
      "SendMessageResponse",
      {rt::FieldError{
          {"result", "kind"}, "the result of message/send is a task or a message", "value_error"}});
}

rt::AsyncStream<SendStreamingMessageResponse> A2AClient::send_message_streaming(MessageSendParams params) {
  // The request text is built and the bound copied at the call, although sending waits for the
  // first read. A later bound_streams therefore affects only streams opened after it.
  return stream_replies(http_, url_, request_body(Method::MESSAGE_STREAM, std::move(params)), stream_bound_);
}

rt::Awaitable<GetTaskResponse> A2AClient::get_task(TaskQueryParams params) {
  // The method name given as text serves only the message of the ValidationError.
  return call_for_task(http_, url_, request_body(Method::TASKS_GET, std::move(params)), "tasks/get");
}

rt::Awaitable<CancelTaskResponse> A2AClient::cancel_task(TaskIdParams params) {
  return call_for_task(http_, url_, request_body(Method::TASKS_CANCEL, std::move(params)), "tasks/cancel");
}

rt::AsyncStream<SendStreamingMessageResponse> A2AClient::resubscribe(TaskIdParams params) {
  // Uses the same reader as message/stream, so a refusal sent as one plain JSON reply also arrives
  // as a single yielded error.
  return stream_replies(http_, url_, request_body(Method::TASKS_RESUBSCRIBE, std::move(params)), stream_bound_);
}

}  // namespace ornil::a2a
