// The client session over an in-memory transport pair, with the test playing the server by hand.
#include "platform/mcp/client/client_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mcp/transports/memory_transport.hpp"
#include "platform/mcp/types/methods.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/failure_of.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using mcp::JsonRpcMessage;
using mcp::MemoryTransport;

// Runs `body()` (a coroutine returning Awaitable<void>) on a fresh loop.
template <class Body>
void run_to_completion(Body body) {
  // The closure is a parameter of this function, so it stays alive while the coroutine made from
  // it runs inside run_blocking.
  rt::run_blocking(body());
}

// Takes the next message the client sent. An empty optional from receive means the stream has
// ended, and it becomes an exception here so that a test stops with a clear reason instead of
// reading an empty optional.
rt::Awaitable<JsonRpcMessage> next(MemoryTransport& server) {
  std::optional<JsonRpcMessage> message = co_await server.receive();
  if (!message) throw rt::RuntimeError("the client end closed");
  co_return std::move(*message);
}

// Also serves as an order check: a notification or response that arrives where a request is due
// makes it throw, so a test using it proves that nothing else was sent in between.
rt::Awaitable<mcp::JsonRpcRequest> next_request(MemoryTransport& server) {
  JsonRpcMessage message = co_await next(server);
  if (!std::holds_alternative<mcp::JsonRpcRequest>(message)) throw rt::RuntimeError("expected a request");
  co_return std::get<mcp::JsonRpcRequest>(std::move(message));
}

// A minimal initialize result in which only the version varies, so that one test can offer a
// version the session accepts and another a version it refuses.
rt::Map init_result(std::string version) {
  return rt::Map{{"protocolVersion", rt::Value(std::move(version))},
                 {"capabilities", rt::Value(rt::Map{{"tools", rt::Value(rt::Map{})}})},
                 {"serverInfo", rt::Value(rt::Map{{"name", "test"}, {"version", "1"}})}};
}

// A tools/call result with a single text block, the shape that first_text reads back.
rt::Map text_result(std::string text) {
  return rt::Map{
      {"content", rt::Value(rt::List{rt::Value(rt::Map{{"type", "text"}, {"text", rt::Value(text)}})})}};
}

// Throws on an empty content list (at) or on a first block that is not text (get). Called inside
// the try of call_into, such a failure ends up as the call's error.
std::string first_text(const mcp::CallToolResult& result) {
  return std::get<mcp::TextContent>(result.content.at(0)).text;
}

// Runs a request in a task of its own and keeps its outcome, so several can be in flight.
struct Call {
  // Set only when the call succeeded. A test compares it directly with the expected string, so a
  // failed call shows up as an empty optional.
  std::optional<std::string> text;
  // Set only when the call failed. It is kept rather than thrown, since the failure happens in
  // another task and the test wants to look at its type and text.
  std::exception_ptr error;
  // Set after either outcome has been stored, so wait for it before reading text or error. A
  // cancelled call leaves it unset.
  rt::Event done;
};

// With `timeout`, the call's own time-out in place of the session's.
rt::Awaitable<void> call_into(mcp::ClientSession& session, std::string tool, std::shared_ptr<Call> call,
                              std::optional<double> timeout) {
  // The session is held by reference across the suspension, so it has to outlive this task. The
  // tool name and the shared Call are taken by value and live in the coroutine's own frame.
  try {
    call->text = first_text(co_await session.call_tool(tool, std::nullopt, timeout));
  } catch (...) {
    // An ordinary failure ends here and the task itself finishes normally. Cancellation is not
    // recorded as an outcome, which ACancelledRequestIsCancelledOnTheServer checks through `done`.
    call->error = rt::current_ordinary_error();
  }
  // Placed after the try block so that success and ordinary failure both reach it; a test waiting
  // on `done` would hang if a failure skipped it.
  call->done.set();
}

// Not a coroutine itself: it hands back the awaitable of the longer overload, whose by-value
// parameters take over the moved arguments, so nothing refers to this function's locals once it
// returns.
rt::Awaitable<void> call_into(mcp::ClientSession& session, std::string tool, std::shared_ptr<Call> call) {
  return call_into(session, std::move(tool), std::move(call), std::nullopt);
}

// Plays a full handshake in which the client offers 2025-06-18 and the server settles on
// 2024-11-05. The session must take the server's choice, report it and then announce that it is
// initialized.
TEST(ClientSession, HandshakeAcceptsTheServersOlderVersionAndSendsInitialized) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto outcome = std::make_shared<std::optional<mcp::InitializeResult>>();
    rt::Event initialised;
    // initialize can finish only after the test has answered as the server, so it needs a task of
    // its own; awaiting it here would wait forever. The lambda captures nothing and gets
    // everything as parameters, because the closure is gone at the end of this statement while the
    // coroutine runs on.
    rt::spawn([](mcp::ClientSession& s, std::shared_ptr<std::optional<mcp::InitializeResult>> out,
                 rt::Event& done) -> rt::Awaitable<void> {
      *out = co_await s.initialize();
      done.set();
    }(session, outcome, initialised));

    mcp::JsonRpcRequest init = co_await next_request(*server);
    EXPECT_EQ(init.method, "initialize");
    EXPECT_EQ(init.params->at("protocolVersion").as_text(), "2025-06-18");
    EXPECT_EQ(init.params->at("clientInfo").as_map().at("name").as_text(), "ornil-mcp");
    // Reusing the id of the request is what pairs the answer with the waiting initialize call.
    co_await server->send(mcp::JsonRpcResponse(init.id, init_result("2024-11-05")));
    JsonRpcMessage initialized = co_await next(*server);
    EXPECT_EQ(std::get<mcp::JsonRpcNotification>(initialized).method, "notifications/initialized");
    // The event lives in this frame and the task refers to it, so the body must not end before the
    // task has set it.
    co_await initialised.wait();
    EXPECT_EQ((*outcome)->protocol_version, "2024-11-05");
    // The result is both returned by initialize and kept by the session, and the two must agree.
    EXPECT_EQ(session.initialize_result()->protocol_version, "2024-11-05");
    co_await session.close();
  });
}

// The counterpart of the handshake above: the server answers with a version the session does not
// know, and initialize must fail rather than carry on with it.
TEST(ClientSession, RefusesAVersionItDoesNotSpeak) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto error = std::make_shared<std::exception_ptr>();
    rt::Event failed;
    rt::spawn([](mcp::ClientSession& s, std::shared_ptr<std::exception_ptr> out,
                 rt::Event& done) -> rt::Awaitable<void> {
      // Catches the failure inside the task, so that the test can examine it after `failed` is
      // set.
      try {
        (void)co_await s.initialize();
      } catch (...) {
        *out = rt::current_ordinary_error();
      }
      done.set();
    }(session, error, failed));
    mcp::JsonRpcRequest init = co_await next_request(*server);
    co_await server->send(mcp::JsonRpcResponse(init.id, init_result("2023-01-01")));
    co_await failed.wait();
    EXPECT_EQ(rt::error_type_name(*error), "RuntimeError");
    // The text names the version the server sent, which is what someone reading the error needs to
    // find the mismatch.
    EXPECT_EQ(rt::error_text(*error), "Unsupported protocol version from the server: 2023-01-01");
    // No initialized notification follows a refused handshake.
    co_await client->close();
    // Closing the client end first lets this receive finish with an empty optional. With both ends
    // open and nothing sent it would simply wait.
    EXPECT_FALSE(co_await server->receive());
  });
}

TEST(ClientSession, MatchesResponsesToRequestsInAnyOrderAndIgnoresUnknownIds) {
  run_to_completion([]() -> rt::Awaitable<void> {
    // Set up before the session exists, so that the debug lines about stray answers are captured.
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto first = std::make_shared<Call>();
    auto second = std::make_shared<Call>();
    // Both calls are in flight before either is answered. The requests are expected in spawn
    // order, which the check on the tool name below confirms for `a`, so `a` belongs to `first`
    // and `b` to `second`.
    rt::spawn(call_into(session, "one", first));
    rt::spawn(call_into(session, "two", second));
    mcp::JsonRpcRequest a = co_await next_request(*server);
    mcp::JsonRpcRequest b = co_await next_request(*server);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.params->at("name").as_text(), "one");
    // The second is answered first, and an answer nobody asked for comes in between.
    co_await server->send(mcp::JsonRpcResponse(b.id, text_result("for two")));
    co_await server->send(mcp::JsonRpcResponse(mcp::RequestId(int64_t{999}), text_result("stray")));
    // The string is the name of a tool, not the id of a request. It also covers the other kind of
    // id: the log shows a string id in quotes and a number bare.
    co_await server->send(mcp::JsonRpcResponse(mcp::RequestId(std::string("one")), text_result("stray")));
    co_await server->send(mcp::JsonRpcResponse(a.id, text_result("for one")));
    // The strays were sent ahead of the answer to `a`, so once `first` is done the session has
    // already read them and the log can be searched.
    co_await first->done.wait();
    co_await second->done.wait();
    EXPECT_EQ(first->text, "for one");
    EXPECT_EQ(second->text, "for two");
    auto debug = logs.messages(rt::logging::DEBUG);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Ignoring a response for unknown request id 999"),
              debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Ignoring a response for unknown request id 'one'"),
              debug.end());
    co_await session.close();
  });
}

TEST(ClientSession, AnswersPingRefusesOtherServerRequestsAndIgnoresNotifications) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    // Messages are built before co_await: GCC 12 cannot take braced map literals inside one.
    rt::Map log_params{{"level", "info"}};
    // A notification gets no reply, so the next message read by the server has to be the pong; a
    // reply to this one would come first and fail the comparison.
    co_await server->send(mcp::JsonRpcNotification("notifications/message", log_params));
    co_await server->send(mcp::JsonRpcRequest(mcp::RequestId(std::string("p1")), "ping", std::nullopt));
    JsonRpcMessage pong = co_await next(*server);
    rt::Map empty;
    // Compares the whole message: the string id must come back as a string, and the result must be
    // an empty map.
    EXPECT_EQ(pong, JsonRpcMessage(mcp::JsonRpcResponse(mcp::RequestId(std::string("p1")), empty)));
    // Filled one by one: GCC 12 rejects a braced list of string literals inside a coroutine.
    std::vector<std::string> unsupported;
    unsupported.emplace_back("sampling/createMessage");
    unsupported.emplace_back("roots/list");
    unsupported.emplace_back("elicitation/create");
    for (const std::string& method : unsupported) {
      // The same id can serve for all three requests because each is answered before the next is
      // sent.
      co_await server->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{7}), method, empty));
      JsonRpcMessage reply = co_await next(*server);
      const auto& error = std::get<mcp::JsonRpcError>(reply);
      EXPECT_EQ(error.id, mcp::RequestId(int64_t{7})) << method;
      // The session declines these methods with an error reply instead of staying silent, so a
      // server waiting on the request is not left hanging.
      EXPECT_EQ(error.error.code, mcp::METHOD_NOT_FOUND) << method;
    }
    // An error with no id matches nothing and breaks nothing.
    co_await server->send(mcp::make_error_response(std::nullopt, mcp::PARSE_ERROR, "Parse error"));

    // The session still works, including our own ping.
    auto pinged = std::make_shared<rt::Event>();
    // Sent only after the strays above, so an answer to this ping shows that the session's reader
    // survived the refused requests and the error without an id.
    rt::spawn([](mcp::ClientSession& s, std::shared_ptr<rt::Event> done) -> rt::Awaitable<void> {
      (void)co_await s.send_request("ping", std::nullopt, 30.0);
      done->set();
    }(session, pinged));
    mcp::JsonRpcRequest ping = co_await next_request(*server);
    EXPECT_EQ(ping.method, "ping");
    // Absent params stay absent on the way to the server; they do not turn into an empty map.
    EXPECT_FALSE(ping.params);
    co_await server->send(mcp::JsonRpcResponse(ping.id, empty));
    co_await pinged->wait();
    EXPECT_FALSE(session.closed());
    co_await session.close();
  });
}

// An error reply must reach the caller as a typed exception that keeps the server's code and text
// unchanged.
TEST(ClientSession, AnErrorResponseIsAnMcpErrorWithTheServersMessage) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto call = std::make_shared<Call>();
    rt::spawn(call_into(session, "missing", call));
    mcp::JsonRpcRequest request = co_await next_request(*server);
    co_await server->send(
        mcp::make_error_response(request.id, mcp::INVALID_PARAMS, "Tool missing not found"));
    co_await call->done.wait();
    try {
      // The stored exception is rethrown to get at the McpError object, since code() needs the
      // real type and not just a type name. Another type would pass this catch and fail the test.
      std::rethrow_exception(call->error);
    } catch (const mcp::McpError& error) {
      EXPECT_EQ(error.code(), mcp::INVALID_PARAMS);
      EXPECT_STREQ(error.what(), "Tool missing not found");
    }
    co_await session.close();
  });
}

TEST(ClientSession, ListsPageByPageWithTheCursor) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto pages = std::make_shared<std::vector<mcp::ListToolsResult>>();
    rt::Event done;
    rt::spawn([](mcp::ClientSession& s, std::shared_ptr<std::vector<mcp::ListToolsResult>> out,
                 rt::Event& finished) -> rt::Awaitable<void> {
      // The empty cursor makes the first request go out without params. The first page then sets
      // it to \"page2\", and the second page has no nextCursor, so the loop ends after two
      // requests.
      std::optional<std::string> cursor;
      do {
        out->push_back(co_await s.list_tools(cursor));
        cursor = out->back().next_cursor;
      } while (cursor);
      finished.set();
    }(session, pages, done));
    // The smallest tool entry used here: a name and an input schema that is just an object.
    auto tool = [](const char* name) {
      return rt::Value(rt::Map{{"name", name}, {"inputSchema", rt::Value(rt::Map{{"type", "object"}})}});
    };
    mcp::JsonRpcRequest first = co_await next_request(*server);
    EXPECT_FALSE(first.params);
    rt::Map page1{{"tools", rt::Value(rt::List{tool("a")})}, {"nextCursor", "page2"}};
    co_await server->send(mcp::JsonRpcResponse(first.id, page1));
    mcp::JsonRpcRequest second = co_await next_request(*server);
    // The cursor is handed back exactly as the server gave it.
    EXPECT_EQ(second.params->at("cursor").as_text(), "page2");
    rt::Map page2{{"tools", rt::Value(rt::List{tool("b")})}};
    co_await server->send(mcp::JsonRpcResponse(second.id, page2));
    co_await done.wait();
    EXPECT_EQ(pages->size(), 2u);
    EXPECT_EQ(pages->at(1).tools.at(0).name, "b");
    co_await session.close();
  });
}

// The time-out is the slow call's own: the next call, and the notice of the cancellation, wait as long
// as they need.
TEST(ClientSession, ARequestTimesOutTellsTheServerAndIgnoresTheLateAnswer) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto call = std::make_shared<Call>();
    // Only this call gets 0.05 seconds. The session keeps its default, so the later \"quick\" call
    // is not held to the short limit.
    rt::spawn(call_into(session, "slow", call, 0.05));
    mcp::JsonRpcRequest request = co_await next_request(*server);
    JsonRpcMessage cancelled = co_await next(*server);  // sent once the time-out has passed
    const auto& note = std::get<mcp::JsonRpcNotification>(cancelled);
    EXPECT_EQ(note.method, "notifications/cancelled");
    // The notice must carry the id of the request that timed out, as the server has no other way
    // to tell which work to stop.
    EXPECT_EQ(note.params->at("requestId"), mcp::to_value(request.id));
    co_await call->done.wait();
    EXPECT_EQ(rt::error_type_name(call->error), "TimeoutError");
    EXPECT_EQ(rt::error_text(call->error),
              "Timed out while waiting for response to tools/call. Waited 0.05 seconds.");

    // The request was given up above, so its id no longer matches a waiting call. The late answer
    // must be dropped without reaching the next call or ending the session.
    co_await server->send(mcp::JsonRpcResponse(request.id, text_result("late")));
    auto again = std::make_shared<Call>();
    rt::spawn(call_into(session, "quick", again));
    // Throws if something other than a request comes first, so it also shows that the late answer
    // drew no message from the client.
    mcp::JsonRpcRequest next_one = co_await next_request(*server);
    co_await server->send(mcp::JsonRpcResponse(next_one.id, text_result("quick")));
    co_await again->done.wait();
    EXPECT_EQ(again->text, "quick");
    co_await session.close();
  });
}

// The protocol forbids cancelling initialize: a handshake that times out tells the server nothing,
// and the next message it gets is our next request (which, answered at once, gets ample time).
TEST(ClientSession, AHandshakeThatTimesOutIsNotCancelled) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    // Here the short limit belongs to the session, which is why the ping below passes 30.0 of its
    // own.
    mcp::ClientSession session(client, {.request_timeout = 0.05});
    // failure_of turns the expected failure into the task's result, so waiting for the task yields
    // the exception instead of throwing it.
    rt::Task<std::exception_ptr> init = rt::spawn(ornil::testing::failure_of(session.initialize()));
    // The request is read but left unanswered, so the handshake can end only by its time-out.
    EXPECT_EQ((co_await next_request(*server)).method, "initialize");
    EXPECT_EQ(rt::error_type_name(co_await init.wait()), "TimeoutError");
    auto pinged = std::make_shared<rt::Event>();
    rt::spawn([](mcp::ClientSession& s, std::shared_ptr<rt::Event> done) -> rt::Awaitable<void> {
      (void)co_await s.send_request("ping", std::nullopt, 30.0);
      done->set();
    }(session, pinged));
    // A cancellation notice for initialize would be queued ahead of the ping and make next_request
    // throw, so reading the ping here is the proof that none was sent.
    mcp::JsonRpcRequest ping = co_await next_request(*server);
    EXPECT_EQ(ping.method, "ping");
    rt::Map empty;
    co_await server->send(mcp::JsonRpcResponse(ping.id, empty));
    co_await pinged->wait();
    co_await session.close();
  });
}

// A caller that gives up on a request (its task cancelled) tells the server, which may stop the work.
TEST(ClientSession, ACancelledRequestIsCancelledOnTheServer) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto call = std::make_shared<Call>();
    // The task handle is kept because cancel acts on the task and not on the session.
    rt::Task<void> calling = rt::spawn(call_into(session, "slow", call));
    // Wait until the request has reached the server before cancelling; otherwise the call might be
    // cancelled with nothing sent that the server should be told about.
    mcp::JsonRpcRequest request = co_await next_request(*server);
    calling.cancel();
    // Bounded only so that a regression fails here rather than hanging.
    rt::Awaitable<JsonRpcMessage> note_sent = next(*server);
    JsonRpcMessage cancelled = co_await rt::wait_for(std::move(note_sent), 10.0);
    const auto& note = std::get<mcp::JsonRpcNotification>(cancelled);
    EXPECT_EQ(note.method, "notifications/cancelled");
    EXPECT_EQ(note.params->at("requestId"), mcp::to_value(request.id));
    // The notice gives a reason as well as the id.
    EXPECT_EQ(note.params->at("reason").as_text(), "Request cancelled");
    EXPECT_FALSE(call->done.is_set());  // cancellation passed through, no outcome recorded
    // Giving up on one request must not take the connection down with it.
    EXPECT_FALSE(session.closed());
    co_await session.close();
  });
}

// A time-out past what the clock can count is no time-out at all, not one that has already passed.
TEST(ClientSession, ATimeOutTooLongToCountNeverFires) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    // Infinity stands for the whole range of values too large for the clock; converting it to a
    // deadline carelessly could yield a moment in the past.
    mcp::ClientSession session(client, {.request_timeout = std::numeric_limits<double>::infinity()});
    auto call = std::make_shared<Call>();
    rt::spawn(call_into(session, "patient", call));
    mcp::JsonRpcRequest request = co_await next_request(*server);
    co_await rt::sleep(0.002);  // time for a time-out taken as already past to fire
    EXPECT_FALSE(call->done.is_set());
    co_await server->send(mcp::JsonRpcResponse(request.id, text_result("answered")));
    co_await call->done.wait();
    EXPECT_EQ(call->text, "answered");
    co_await session.close();
  });
}

// The server end goes away with two calls waiting. Both must fail with a connection error, and a
// call made afterwards must fail as well instead of waiting for an answer that cannot come.
TEST(ClientSession, TheTransportEndingFailsEveryPendingAndLaterRequest) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    auto a = std::make_shared<Call>();
    auto b = std::make_shared<Call>();
    // Both requests are read from the server end before it is closed, so the two calls are
    // certainly pending at that moment.
    rt::spawn(call_into(session, "a", a));
    rt::spawn(call_into(session, "b", b));
    (void)co_await next_request(*server);
    (void)co_await next_request(*server);
    EXPECT_FALSE(client->ended());
    co_await server->close();
    EXPECT_TRUE(client->ended());  // closing one end ends both
    co_await client->wait_ended();
    // The transport has ended already, but the session learns of it through its own reader.
    // Waiting here keeps the check on closed() from running too early.
    co_await session.wait_closed();
    EXPECT_TRUE(session.closed());
    co_await a->done.wait();
    co_await b->done.wait();
    const std::vector<std::shared_ptr<Call>> calls{a, b};
    for (const auto& call : calls) {
      EXPECT_EQ(rt::error_type_name(call->error), "ConnectionError");
      EXPECT_EQ(rt::error_text(call->error), "Connection closed");
    }
    auto later = std::make_shared<Call>();
    // Awaited directly, with no task to answer it: on a closed session the call has to fail by
    // itself, and call_into stores that error.
    co_await call_into(session, "c", later);
    EXPECT_EQ(rt::error_type_name(later->error), "ConnectionError");
  });
}

TEST(ClientSession, ClosingTheSessionFailsPendingRequests) {
  run_to_completion([]() -> rt::Awaitable<void> {
    auto [client, server] = mcp::make_memory_transport_pair();
    // Held by pointer so that the test can destroy the session at a chosen moment, while the loop
    // is still running.
    auto session = std::make_unique<mcp::ClientSession>(client);
    auto call = std::make_shared<Call>();
    rt::spawn(call_into(*session, "a", call));
    (void)co_await next_request(*server);
    co_await session->close();
    co_await call->done.wait();
    EXPECT_EQ(rt::error_type_name(call->error), "ConnectionError");
    // Safe only after `done` has been waited for, because the call's task holds a reference to
    // this session.
    session.reset();
  });
}

// A transport whose every send fails at once, before anything suspends: the session can be closed
// before its reader has had a turn.
class RefusingTransport : public mcp::ClientTransport {
 public:
  // An ordinary function and not a coroutine, so it throws during the call itself, before there is
  // an awaitable to suspend on.
  rt::Awaitable<void> send(JsonRpcMessage) override { throw rt::ValueError("cannot send"); }
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override {
    co_await never_.wait();  // nothing ever comes
    co_return std::nullopt;
  }
  // Does not wake a pending receive, so the session cannot rely on the transport to end its
  // reader.
  rt::Awaitable<void> close() override { co_return; }
  bool ended() const noexcept override { return false; }
  rt::Awaitable<void> wait_ended() override { co_await never_.wait(); }

 private:
  // Nothing in this class sets it, so receive and wait_ended stay suspended until their task is
  // cancelled.
  rt::Event never_;
};

// In one task from construction to close, so that the reader has had no turn yet.
rt::Awaitable<void> close_before_the_reader_runs() {
  // No other task is needed to play the server, since the refused send makes initialize fail
  // without a reply.
  mcp::ClientSession session(std::make_shared<RefusingTransport>());
  try {
    (void)co_await session.initialize();
    ADD_FAILURE() << "the transport refuses every send";
  } catch (const rt::ValueError&) {
  }
  // The case under test: closing must finish even though the reader was started but has not run a
  // single step.
  co_await session.close();
  EXPECT_TRUE(session.closed());
}

TEST(ClientSession, ClosingBeforeTheReaderHasRunReturns) {
  // A close that waits for the reader forever would hang the whole test run, so the five-second
  // limit turns that into a failure.
  rt::run_blocking(rt::wait_for(close_before_the_reader_runs(), 5.0));
}

}  // namespace
