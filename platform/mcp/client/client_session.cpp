#include "platform/mcp/client/client_session.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/mcp/transports/detail/seconds.hpp"
#include "platform/mcp/types/methods.hpp"
#include "platform/mcp/types/pagination.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& session_logger() { return logging::get_logger("mcp.client_session"); }

// One request waiting for its response.
struct Pending {
  std::string method;
  std::optional<rt::Map> result;
  std::exception_ptr error;
  rt::Event done;
  bool timed_out = false;
  rt::Event sent;  // its send has ended, however

  void fail(std::exception_ptr failure) {
    if (done.is_set()) return;
    error = std::move(failure);
    done.set();
  }
};

// Wakes `waiting` with timed_out set once `seconds` have passed, unless it is done by then; stopped
// with its scope. A timer beside the wait rather than rt::wait_for, which spawns a task for every
// request and, on time-out, awaits the end of the work: a write the server never takes has none.
class SessionTimeLimit {
 public:
  SessionTimeLimit(const boost::asio::any_io_executor& executor, const std::shared_ptr<Pending>& waiting,
                   std::optional<double> seconds) {
    if (!seconds) return;
    timer_ = std::make_shared<boost::asio::steady_timer>(executor);
    timer_->expires_after(rt::duration_of(std::max(0.0, *seconds), "request time-out"));
    timer_->async_wait([waiting, timer = timer_](const boost::system::error_code& error) {
      if (error || waiting->done.is_set()) return;
      waiting->timed_out = true;
      waiting->done.set();
    });
  }
  ~SessionTimeLimit() {
    if (timer_) timer_->cancel();
  }
  SessionTimeLimit(const SessionTimeLimit&) = delete;
  SessionTimeLimit& operator=(const SessionTimeLimit&) = delete;

 private:
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

// Stops a send still under way when its waiter leaves; the transport finishes a message it has begun
// writing.
struct StopSessionSend {
  rt::Task<void>& task;
  ~StopSessionSend() {
    if (!task.done()) task.cancel();
  }
};

}  // namespace

struct ClientSession::State {
  std::shared_ptr<ClientTransport> transport;
  ClientSessionOptions options;
  int64_t next_id = 0;
  std::map<int64_t, std::shared_ptr<Pending>> pending;
  std::optional<InitializeResult> initialize_result;
  bool closed = false;
  std::exception_ptr closed_error;
  rt::Event closed_event;
  std::optional<rt::Task<bool>> reader;
  rt::Event reader_ended;  // set when the reader task ends, however (also cancelled before its first turn)
  // The answers to the server's requests, each sent by a task of its own: at most
  // MAX_ANSWERS_IN_FLIGHT at once. While that many are under way the reader reads no further, so a
  // server that sends requests without reading our answers is held back by the transport (its
  // pipe fills) rather than by our memory.
  std::vector<rt::Task<void>> answers;  // pruned of the ended ones as more begin
  std::size_t answers_in_flight = 0;
  rt::Event answered;      // set as each answer ends: room for one more
  bool held_back = false;  // the reader waits for answers to go out

  void end(std::exception_ptr error) {
    if (closed) return;
    closed = true;
    closed_error = std::move(error);
    auto waiting = std::exchange(pending, {});
    for (auto& [id, request] : waiting) request->fail(closed_error);  // not one that has its outcome
    for (auto& task : std::exchange(answers, {})) task.cancel();
    closed_event.set();
  }

  // Said after a request's time-out when the reader was held back by the server's own requests: its
  // answer may well have come, behind requests of the server's that it did not let us answer.
  std::string held_back_note() const {
    if (!held_back) return "";
    return " The server sent requests faster than it read our answers to them (" +
           std::to_string(MAX_ANSWERS_IN_FLIGHT) + " waiting to be sent).";
  }

  std::shared_ptr<Pending> take_pending(const RequestId& id) {
    const auto* number = std::get_if<int64_t>(&id);
    auto found = number ? pending.find(*number) : pending.end();
    if (found == pending.end()) return nullptr;
    auto request = found->second;
    pending.erase(found);
    return request;
  }

  void deliver(const RequestId& id, std::optional<rt::Map> result, std::exception_ptr error) {
    auto request = take_pending(id);
    if (!request) {
      // A late answer to a request that timed out, or a confused server: nothing waits for it.
      session_logger().debug("Ignoring a response for unknown request id %s", request_id_text(id));
      return;
    }
    if (request->done.is_set()) return;  // timed out just now
    request->result = std::move(result);
    request->error = std::move(error);
    request->done.set();
  }

  // The transport dropped a response it could not read: its request fails now, not at its time-out.
  void lose(const LostResponseError& lost) {
    auto request = take_pending(lost.id());
    if (!request) {
      session_logger().debug("Ignoring a lost response for unknown request id %s",
                             request_id_text(lost.id()));
      return;
    }
    request->fail(std::make_exception_ptr(
        rt::ConnectionError("The response to " + request->method + " was lost: " + lost.message())));
  }

  // Sends a message for send_request or send_within, in a task of its own so that the wait (and its
  // time-out) does not depend on the send ending: a server that stops reading blocks our write.
  static rt::Awaitable<void> transmit(std::shared_ptr<State> self, JsonRpcMessage message,
                                      std::shared_ptr<Pending> waiting) {
    try {
      co_await self->transport->send(std::move(message));
    } catch (...) {
      waiting->fail(rt::current_ordinary_error());
    }
  }

  // Sends one message and waits for the send to end, at most the request time-out: rt::TimeoutError
  // "Timed out while sending {what}. Waited {n} seconds." when the server does not take it in time.
  static rt::Awaitable<void> send_within(std::shared_ptr<State> self, JsonRpcMessage message,
                                         std::string what) {
    auto sending = std::make_shared<Pending>();
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    const std::optional<double> limit = self->options.request_timeout;
    SessionTimeLimit time_limit(executor, sending, limit);
    rt::Task<void> task = rt::spawn(transmit(self, std::move(message), sending));
    task.core().add_done_callback([sending] { sending->done.set(); });
    StopSessionSend stop_sending{task};
    co_await sending->done.wait();
    if (sending->timed_out)
      throw rt::TimeoutError("Timed out while sending " + what + ". Waited " + detail::seconds_text(*limit) +
                             " seconds.");
    if (sending->error) std::rethrow_exception(sending->error);
  }

  // Tells the server that we gave up on a request, once the request itself has gone (or failed to):
  // a courtesy, so a failure to send it changes nothing. Bounded like every send: a request that is
  // still being written a time-out later is not followed by it.
  static rt::Awaitable<void> tell_cancelled(std::shared_ptr<State> self, std::shared_ptr<Pending> request,
                                            int64_t id, std::string reason) {
    const std::optional<double> limit = self->options.request_timeout;
    bool gone = true;
    if (!limit) {
      co_await request->sent.wait();
    } else {
      try {
        rt::Awaitable<void> sent = request->sent.wait();
        co_await rt::wait_for(std::move(sent), *limit);
      } catch (const rt::TimeoutError&) {
        gone = false;
      }
    }
    if (!gone || self->closed) co_return;
    rt::Map params{{"requestId", rt::Value(id)}, {"reason", rt::Value(std::move(reason))}};
    JsonRpcMessage notice(JsonRpcNotification(std::string(method::NOTIFICATION_CANCELLED), params));
    std::string what(method::NOTIFICATION_CANCELLED);
    try {
      co_await send_within(self, std::move(notice), std::move(what));
    } catch (...) {
      (void)rt::current_ordinary_error();
    }
  }

  static void give_up(std::shared_ptr<State> self, const std::shared_ptr<Pending>& request, int64_t id,
                      std::string reason) {
    // The protocol forbids cancelling initialize; a closed connection has no one to tell.
    if (request->method == method::INITIALIZE || self->closed) return;
    rt::spawn(tell_cancelled(std::move(self), request, id, std::move(reason)));
  }

  // The server's ping is answered {}, every other request of its refused: this client offers no
  // capabilities.
  static rt::Awaitable<void> answer(std::shared_ptr<State> self, JsonRpcRequest request) {
    const bool ping = request.method == method::PING;
    if (!ping)
      session_logger().debug("Refusing the server's request %s (method not supported)", request.method);
    JsonRpcMessage reply = ping ? JsonRpcMessage(JsonRpcResponse(request.id, rt::Map{}))
                                : JsonRpcMessage(make_error_response(request.id, METHOD_NOT_FOUND,
                                                                     "Method not found", rt::Value()));
    std::string what = "the answer to " + request.method;
    try {
      co_await send_within(self, std::move(reply), std::move(what));
    } catch (...) {
      // The connection is going away (the reader sees that on its next receive), or the server does
      // not read its input: its request has had what we can give it.
      session_logger().debug("Could not answer the server's request %s: %s", request.method,
                             rt::error_text(rt::current_ordinary_error()));
    }
  }

  void answer_later(const std::shared_ptr<State>& self, JsonRpcRequest request) {
    std::erase_if(answers, [](const rt::Task<void>& task) { return task.done(); });
    rt::Task<void> task = rt::spawn(answer(self, std::move(request)));
    ++answers_in_flight;
    task.core().add_done_callback([weak = std::weak_ptr<State>(self)] {
      if (std::shared_ptr<State> state = weak.lock()) {
        --state->answers_in_flight;
        state->answered.set();
      }
    });
    answers.push_back(std::move(task));
  }

  void dispatch(const std::shared_ptr<State>& self, JsonRpcMessage message) {
    if (auto* response = std::get_if<JsonRpcResponse>(&message)) {
      deliver(response->id, std::move(response->result), nullptr);
    } else if (auto* error = std::get_if<JsonRpcError>(&message)) {
      if (error->id) {
        deliver(*error->id, std::nullopt, std::make_exception_ptr(McpError(error->error)));
      } else {
        session_logger().warning("The server reported an error for no request: code %d", error->error.code);
      }
    } else if (auto* request = std::get_if<JsonRpcRequest>(&message)) {
      answer_later(self, std::move(*request));
    } else {
      session_logger().debug("Ignoring notification %s", std::get<JsonRpcNotification>(message).method);
    }
  }

  static rt::Awaitable<bool> read(std::shared_ptr<State> self) {
    std::exception_ptr ended;
    for (;;) {
      while (self->answers_in_flight >= MAX_ANSWERS_IN_FLIGHT) {
        self->held_back = true;
        self->answered.clear();
        co_await self->answered.wait();
      }
      self->held_back = false;
      std::optional<JsonRpcMessage> message;
      try {
        message = co_await self->transport->receive();
      } catch (const LostResponseError& lost) {
        self->lose(lost);
        continue;
      } catch (...) {
        auto error = rt::current_ordinary_error();
        ended = std::make_exception_ptr(
            rt::ConnectionError("Connection closed: " + rt::error_text(error), error));
        break;
      }
      if (!message) break;
      self->dispatch(self, std::move(*message));
    }
    session_logger().debug("The connection to the server has ended");
    self->end(ended ? ended : std::make_exception_ptr(rt::ConnectionError("Connection closed")));
    co_return true;
  }
};

ClientSession::ClientSession(std::shared_ptr<ClientTransport> transport)
    : ClientSession(std::move(transport), ClientSessionOptions{}) {}

ClientSession::ClientSession(std::shared_ptr<ClientTransport> transport, ClientSessionOptions options)
    : state_(std::make_shared<State>()) {
  state_->transport = std::move(transport);
  state_->options = std::move(options);
  state_->reader.emplace(rt::spawn(State::read(state_)));
  // Marked by the task rather than by its body: a session closed before the reader's first turn
  // (a transport whose first send fails at once) cancels a body that never starts.
  state_->reader->core().add_done_callback([weak = std::weak_ptr<State>(state_)] {
    if (std::shared_ptr<State> state = weak.lock()) state->reader_ended.set();
  });
}

ClientSession::~ClientSession() {
  if (state_->reader) state_->reader->cancel();
  state_->end(std::make_exception_ptr(rt::ConnectionError("Connection closed")));
}

rt::Awaitable<rt::Map> ClientSession::send_request(std::string method, std::optional<rt::Map> params,
                                                   std::optional<double> timeout) {
  auto state = state_;
  if (state->closed) std::rethrow_exception(state->closed_error);
  const std::optional<double> limit = timeout ? timeout : state->options.request_timeout;
  const int64_t id = state->next_id++;
  auto request = std::make_shared<Pending>();
  request->method = method;
  state->pending.emplace(id, request);
  // Whatever ends this call, the id stops waiting, and the transport reads nothing more for it.
  struct Forget {
    State* state;
    int64_t id;
    ~Forget() {
      state->pending.erase(id);
      state->transport->abandon(RequestId(id));
    }
  } forget{state.get(), id};

  // The time-out runs from before the send, which it bounds too.
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  SessionTimeLimit time_limit(executor, request, limit);

  JsonRpcMessage message(JsonRpcRequest(id, method, std::move(params)));
  rt::Task<void> sending = rt::spawn(State::transmit(state, std::move(message), request));
  sending.core().add_done_callback([request] { request->sent.set(); });
  StopSessionSend stop_sending{sending};

  std::exception_ptr cancelled;
  try {
    co_await request->done.wait();
  } catch (...) {
    cancelled = std::current_exception();  // only the caller's cancellation ends the wait early
  }
  if (cancelled) {
    State::give_up(state, request, id, "Request cancelled");
    std::rethrow_exception(cancelled);
  }
  if (request->timed_out) {
    State::give_up(state, request, id, "Request timed out");
    throw rt::TimeoutError("Timed out while waiting for response to " + method + ". Waited " +
                           detail::seconds_text(*limit) + " seconds." + state->held_back_note());
  }
  if (request->error) std::rethrow_exception(request->error);
  co_return std::move(*request->result);
}

rt::Awaitable<void> ClientSession::send_notification(std::string method, std::optional<rt::Map> params) {
  auto state = state_;
  if (state->closed) std::rethrow_exception(state->closed_error);
  JsonRpcMessage notification(JsonRpcNotification(method, std::move(params)));
  co_await State::send_within(state, std::move(notification), std::move(method));
}

rt::Awaitable<InitializeResult> ClientSession::initialize() {
  auto state = state_;
  InitializeRequestParams params =
      make_initialize_params(state->options.client_info, state->options.capabilities);
  rt::Map result = co_await send_request(std::string(method::INITIALIZE), to_value(params).as_map());
  InitializeResult init = read_initialize_result(rt::Value(result));
  // The handshake's second half has the same bound, as every send: an HTTP server may never answer
  // its POST, a stdio server never read it.
  co_await send_notification(std::string(method::NOTIFICATION_INITIALIZED));
  state->initialize_result = init;
  co_return init;
}

rt::Awaitable<void> ClientSession::ping() {
  (void)co_await send_request(std::string(method::PING), std::nullopt);
}

namespace {
std::optional<rt::Map> page_params(std::optional<std::string> cursor) {
  if (!cursor) return std::nullopt;
  PaginatedRequestParams params;
  params.cursor = std::move(cursor);
  return to_value(params).as_map();
}
}  // namespace

rt::Awaitable<ListToolsResult> ClientSession::list_tools(std::optional<std::string> cursor) {
  rt::Map result = co_await send_request(std::string(method::TOOLS_LIST), page_params(std::move(cursor)));
  co_return from_value<ListToolsResult>(rt::Value(result));
}

rt::Awaitable<CallToolResult> ClientSession::call_tool(std::string name, std::optional<rt::Map> arguments,
                                                       std::optional<double> timeout) {
  CallToolRequestParams params;
  params.name = std::move(name);
  params.arguments = std::move(arguments);
  rt::Map result = co_await send_request(std::string(method::TOOLS_CALL), to_value(params).as_map(), timeout);
  co_return from_value<CallToolResult>(rt::Value(result));
}

rt::Awaitable<ListResourcesResult> ClientSession::list_resources(std::optional<std::string> cursor) {
  rt::Map result = co_await send_request(std::string(method::RESOURCES_LIST), page_params(std::move(cursor)));
  co_return from_value<ListResourcesResult>(rt::Value(result));
}

rt::Awaitable<ReadResourceResult> ClientSession::read_resource(std::string uri) {
  ReadResourceRequestParams params;
  params.uri = std::move(uri);
  rt::Map result = co_await send_request(std::string(method::RESOURCES_READ), to_value(params).as_map());
  co_return from_value<ReadResourceResult>(rt::Value(result));
}

const std::optional<InitializeResult>& ClientSession::initialize_result() const noexcept {
  return state_->initialize_result;
}

bool ClientSession::closed() const noexcept { return state_->closed; }

rt::Awaitable<void> ClientSession::wait_closed() {
  auto state = state_;
  co_await state->closed_event.wait();
}

rt::Awaitable<void> ClientSession::close() {
  auto state = state_;
  state->end(std::make_exception_ptr(rt::ConnectionError("Connection closed")));
  if (state->reader && !state->reader->done()) {
    state->reader->cancel();
    co_await state->reader_ended.wait();
  }
}

}  // namespace ornil::mcp
