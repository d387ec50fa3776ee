// The client side of A2A over JSON-RPC: reading an agent's card, sending it messages (the reply in
// one piece or as a stream of server-sent events), and getting, canceling and resubscribing to tasks.
//
//   AgentCard card = co_await fetch_agent_card("http://127.0.0.1:9999");
//   A2AClient client(card);
//   auto events = client.send_message_streaming(params);
//   while (auto reply = co_await events.next()) { ... }   // an Event, or the error the server sent
//
// A JSON-RPC error reply is a result the caller sees. Failures of the exchange itself are raised:
// rt::ConnectionError and rt::TimeoutError from the HTTP client, rt::HttpStatusError for a 4xx or
// 5xx status (for a card, any status but 2xx), rt::ValueError for a body that is not JSON and rt::ValidationError for a reply that
// is not a valid A2A reply.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/a2a/types/agent_card.hpp"
#include "platform/a2a/types/events.hpp"
#include "platform/a2a/types/jsonrpc.hpp"
#include "platform/a2a/types/params.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/stream_bound.hpp"

namespace ornil::a2a {

// The reply to message/send: the task, the agent's message, or the server's error.
using SendMessageResponse = std::variant<Task, Message, JsonRpcErrorResponse>;
// One reply of a message/stream: an event, or the server's error (which ends the stream).
// Also each reply of a tasks/resubscribe.
using SendStreamingMessageResponse = std::variant<Event, JsonRpcErrorResponse>;
// The reply to tasks/get: the task, or the server's error (-32001 for a task it does not know).
using GetTaskResponse = std::variant<Task, JsonRpcErrorResponse>;
// The reply to tasks/cancel: the canceled task, or the server's error (-32001, -32002).
using CancelTaskResponse = std::variant<Task, JsonRpcErrorResponse>;

// What reading an agent's card came to: the card, or the address that failed and why.
struct AgentCardRead {
  enum class Failure {
    none,
    request,  // no answer (connection, time-out, a bad address) or an answer whose status is not 2xx
    body,     // an answer whose body is no JSON, or JSON that is no valid card
  };
  std::optional<AgentCard> card;
  std::string card_url;  // the address read; on failure, the one whose failure is reported
  Failure failure = Failure::none;
  int status = 0;            // the status of that address's answer, 0 when none came
  std::exception_ptr error;  // the failure itself
};

// Reads the card of the agent at base_url (trailing "/" removed): "/.well-known/agent.json", or
// when that answers 404, "/.well-known/agent-card.json", where later protocol versions put it.
// When both fail, the first address's failure is the one reported. Ordinary failures are
// reported, not raised; cancellation is raised.
rt::Awaitable<AgentCardRead> read_agent_card(std::shared_ptr<rt::HttpClient> http, std::string base_url);

// The card at base_url + card_path, failures raised. Without a path: read_agent_card's two
// addresses. Overloads rather than default arguments: GCC 12 mishandles a defaulted class-type
// argument inside co_await.
rt::Awaitable<AgentCard> fetch_agent_card(std::string base_url);
rt::Awaitable<AgentCard> fetch_agent_card(std::string base_url, std::string card_path);
rt::Awaitable<AgentCard> fetch_agent_card(std::string base_url, std::string card_path,
                                          rt::HttpClientOptions options);

class A2AClient {
 public:
  // Sends to the card's url. Overloads rather than default arguments, as fetch_agent_card: GCC 12
  // mishandles a defaulted class-type argument inside co_await (`A2AClient c(co_await fetch_agent_card(u))`).
  explicit A2AClient(const AgentCard& agent_card);
  A2AClient(const AgentCard& agent_card, rt::HttpClientOptions options);
  // Sends to this endpoint url.
  explicit A2AClient(std::string url);
  A2AClient(std::string url, rt::HttpClientOptions options);

  const std::string& url() const noexcept { return url_; }

  // What each streamed reply (message/stream, tasks/resubscribe) may send in all, every event
  // counted whatever its reader keeps of it: past it, the stream raises the bound's ValueError. None
  // by default, as every event reaches the reader, whose own bound it is: a reader that drops some
  // (status updates without text) gives its bound here, so a peer sending only those ends there.
  void bound_streams(rt::StreamBound bound) { stream_bound_ = std::move(bound); }

  rt::Awaitable<SendMessageResponse> send_message(MessageSendParams params);
  // Nothing is sent before the first next(); the HTTP exchange ends with the stream, however it ends.
  rt::AsyncStream<SendStreamingMessageResponse> send_message_streaming(MessageSendParams params);
  rt::Awaitable<GetTaskResponse> get_task(TaskQueryParams params);
  rt::Awaitable<CancelTaskResponse> cancel_task(TaskIdParams params);
  // The task as stored, then the rest of its run while one goes; a stream as send_message_streaming's.
  rt::AsyncStream<SendStreamingMessageResponse> resubscribe(TaskIdParams params);

 private:
  std::string url_;
  std::shared_ptr<rt::HttpClient> http_;
  rt::StreamBound stream_bound_;
};

}  // namespace ornil::a2a
