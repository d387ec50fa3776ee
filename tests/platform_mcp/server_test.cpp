// The server's protocol logic: our client session against it over an in-memory pair, and raw
// messages straight into a ServerSession where the client session would not send them.
#include "platform/mcp/server/server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/transports/memory_transport.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_mcp/server_conversation.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using mcp::JsonRpcMessage;

using ornil::testing::run;
using ornil::testing::text_of;

// A server with the test tools answering one end of a memory pair, our session on the other.
struct ServedInMemory {
  std::shared_ptr<mcp::McpServer> server;
  std::shared_ptr<mcp::MemoryTransport> client_end;
  std::shared_ptr<mcp::MemoryTransport> server_end;
  rt::Task<void> serving;
};

// Starts serving as a task of its own, so the test can drive client_end while the server answers
// on the other end. The task is handed back with both ends, which lets a test wait for serving to
// finish after it closes its side.
ServedInMemory serve(std::shared_ptr<mcp::McpServer> server) {
  auto [client_end, server_end] = mcp::make_memory_transport_pair();
  rt::Task<void> serving = rt::spawn(mcp::serve_connection(server, server_end));
  return ServedInMemory{server, client_end, server_end, serving};
}

TEST(McpServer, AnswersOurClientOverAMemoryPair) {
  auto server = ornil::testing::make_test_server();
  run([server]() -> rt::Awaitable<bool> {
    ServedInMemory served = serve(server);
    mcp::ClientSession session(served.client_end);
    mcp::InitializeResult init = co_await session.initialize();
    EXPECT_EQ(init.protocol_version, "2025-06-18");
    EXPECT_EQ(init.server_info.name, "ornil-test-server");
    EXPECT_TRUE(init.capabilities.tools.has_value());
    // The test server registers tools only, so it must not advertise resources.
    EXPECT_FALSE(init.capabilities.resources.has_value());
    co_await session.ping();

    mcp::ListToolsResult tools = co_await session.list_tools();
    std::vector<std::string> names;
    for (const auto& tool : tools.tools) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "add", "fail", "sleep"}));
    EXPECT_FALSE(tools.next_cursor);
    EXPECT_EQ(tools.tools[0].description, "Echoes the message back.");
    EXPECT_EQ(tools.tools[0].input_schema.at("required").as_list().size(), 1u);
    EXPECT_EQ(tools.tools[0].annotations->read_only_hint, true);
    // An empty schema is listed as the least the protocol allows.
    EXPECT_EQ(tools.tools[2].input_schema.at("type").as_text(), "object");

    rt::Map echo_args{{"message", "hi"}};
    mcp::CallToolResult echoed = co_await session.call_tool("echo", echo_args);
    EXPECT_EQ(text_of(echoed), "Echo: hi");
    // Success leaves the flag unset instead of setting it to false, so callers have to treat a
    // missing value as no error.
    EXPECT_FALSE(echoed.is_error.has_value());
    // One real and one integer argument: 1.5 + 2 has to come back as the text "3.5", neither
    // refused nor rounded.
    rt::Map add_args{{"a", 1.5}, {"b", 2}};
    EXPECT_EQ(text_of(co_await session.call_tool("add", add_args)), "3.5");

    // A tool's failure is a result, with the error's text; so are bad arguments the tool refuses.
    mcp::CallToolResult failed = co_await session.call_tool("fail");
    EXPECT_EQ(failed.is_error, true);
    EXPECT_EQ(text_of(failed), "Error executing tool fail: the tool failed on purpose");
    mcp::CallToolResult missing_argument = co_await session.call_tool("add");
    EXPECT_EQ(missing_argument.is_error, true);

    // An unknown tool is the client's error: invalid params.
    try {
      (void)co_await session.call_tool("no-such-tool");
      ADD_FAILURE() << "an unknown tool was called";
    } catch (const mcp::McpError& e) {
      EXPECT_EQ(e.code(), mcp::INVALID_PARAMS);
      EXPECT_EQ(std::string(e.what()), "Unknown tool: no-such-tool");
    }
    // send_request takes the method by name, which lets the test ask for something this server
    // does not offer. The error answer surfaces as a thrown McpError carrying the server's code.
    try {
      (void)co_await session.send_request("prompts/list", std::nullopt);
      ADD_FAILURE() << "an unsupported method was answered";
    } catch (const mcp::McpError& e) {
      EXPECT_EQ(e.code(), mcp::METHOD_NOT_FOUND);
    }
    co_await session.close();
    // The wait below returns only when the connection has ended, so this end has to be closed
    // before it.
    co_await served.client_end->close();
    co_await served.serving.wait();  // the end of the connection ends serving
    co_return true;
  });
}

// Raw requests, answered by one session.
struct Exchange {
  std::string method;
  // No value means the request carries no params at all, which is a different case from an empty
  // map.
  std::optional<rt::Map> params;
  std::optional<int64_t> error_code;  // none: a result
};

// Sends one request straight into the session, with no transport between. The id is 1 each time,
// which works because callers wait for each answer before asking again. The session is held by
// reference and must outlive the returned awaitable.
rt::Awaitable<JsonRpcMessage> ask(mcp::ServerSession& session, std::string method,
                                  std::optional<rt::Map> params) {
  mcp::JsonRpcRequest request(mcp::RequestId(int64_t{1}), std::move(method), std::move(params));
  std::optional<JsonRpcMessage> answer = co_await session.handle(std::move(request));
  // handle() gives an empty optional for messages that need no answer. For a request that would be
  // a failure, so it throws here and the callers can use the answer without checking.
  if (!answer) throw rt::RuntimeError("a request went unanswered");
  co_return std::move(*answer);
}

// All the cases go through one session, and no handshake comes first: ping and tools/list are
// expected to succeed anyway. The single initialize in the table lacks a protocol version and
// client info, so it is refused. sampling/createMessage is a request that MCP servers send to
// clients, so a server has no method of that name to answer with.
TEST(ServerSession, AnswersEachRequestWithAResultOrTheRightError) {
  const std::vector<Exchange> cases = {
      {"ping", std::nullopt, std::nullopt},
      {"tools/list", rt::Map{{"cursor", "0"}}, std::nullopt},
      {"tools/list", rt::Map{{"cursor", "not a cursor"}}, mcp::INVALID_PARAMS},
      {"tools/list", rt::Map{{"cursor", "99"}}, mcp::INVALID_PARAMS},
      {"tools/call", std::nullopt, mcp::INVALID_PARAMS},
      {"tools/call", rt::Map{{"name", 5}}, mcp::INVALID_PARAMS},
      {"tools/call", rt::Map{{"name", "echo"}, {"arguments", "not an object"}}, mcp::INVALID_PARAMS},
      {"initialize", rt::Map{{"capabilities", rt::Map{}}}, mcp::INVALID_PARAMS},
      {"resources/list", std::nullopt, mcp::METHOD_NOT_FOUND},
      {"sampling/createMessage", rt::Map{}, mcp::METHOD_NOT_FOUND},
  };
  auto server = ornil::testing::make_test_server();
  run([server, &cases]() -> rt::Awaitable<bool> {
    mcp::ServerSession session(server);
    for (const Exchange& c : cases) {
      JsonRpcMessage answer = co_await ask(session, c.method, c.params);
      if (c.error_code) {
        // get_if gives null when the answer is a result, so the check covers both the kind of
        // answer and its code, and the null test below guards the id check.
        const auto* error = std::get_if<mcp::JsonRpcError>(&answer);
        EXPECT_TRUE(error && error->error.code == *c.error_code)
            << c.method << " " << mcp::serialize_message(answer);
        if (error) {
          // An error has to carry the id of its request, or the client could not match the two.
          EXPECT_EQ(error->id, mcp::RequestId(int64_t{1}));
        }
      } else {
        EXPECT_TRUE(std::holds_alternative<mcp::JsonRpcResponse>(answer))
            << c.method << " " << mcp::serialize_message(answer);
      }
    }
    // Notifications and stray responses get no answer.
    rt::Map empty;
    EXPECT_FALSE(
        co_await session.handle(mcp::JsonRpcNotification("notifications/initialized", std::nullopt)));
    // The notification is enough to mark the session initialized, even though the only initialize
    // request it has seen was refused.
    EXPECT_TRUE(session.initialized());
    // Id 4 belongs to no request made here, so the response matches nothing and is dropped without
    // an error.
    EXPECT_FALSE(co_await session.handle(mcp::JsonRpcResponse(mcp::RequestId(int64_t{4}), empty)));
    co_return true;
  });
}

TEST(ServerSession, AnswersWithTheClientsVersionWhenItSpeaksItElseItsNewest) {
  // Each pair is the version offered and the version expected back. 2024-11-05 is spoken, so it is
  // echoed; 2099-01-01 is not, so the answer is 2025-06-18 and the client decides whether to go
  // on.
  const std::vector<std::pair<std::string, std::string>> offers = {{"2025-06-18", "2025-06-18"},
                                                                   {"2025-03-26", "2025-03-26"},
                                                                   {"2024-11-05", "2024-11-05"},
                                                                   {"2099-01-01", "2025-06-18"},
                                                                   {"", "2025-06-18"}};
  auto server = ornil::testing::make_test_server();
  run([server, &offers]() -> rt::Awaitable<bool> {
    for (const auto& [offered, answered] : offers) {
      // A fresh session for each offer, since the session remembers the version and client info it
      // was given and an earlier offer could hide a failure.
      mcp::ServerSession session(server);
      mcp::InitializeRequestParams params = mcp::make_initialize_params();
      // Only the version is replaced; the other fields stay valid, so nothing else can cause a
      // refusal. The client name checked below comes from these defaults too.
      params.protocol_version = offered;
      JsonRpcMessage answer = co_await ask(session, "initialize", mcp::to_value(params).as_map());
      // std::get throws if the answer is an error, so a refused initialize cannot pass unnoticed.
      const auto& result = std::get<mcp::JsonRpcResponse>(answer).result;
      EXPECT_EQ(result.at("protocolVersion").as_text(), answered) << offered;
      EXPECT_EQ(session.protocol_version(), answered);
      EXPECT_EQ(session.client_info()->name, "ornil-mcp");
    }
    co_return true;
  });
}

TEST(McpServer, PagesThroughToolsWithTheCursorItGives) {
  mcp::ServerOptions options;
  // Four tools in pages of three: the first page holds echo, add and fail and gives a cursor, the
  // second holds only sleep and gives none.
  options.tools_page_size = 3;
  auto server = ornil::testing::make_test_server(options);
  run([server]() -> rt::Awaitable<bool> {
    ServedInMemory served = serve(server);
    mcp::ClientSession session(served.client_end);
    (void)co_await session.initialize();
    mcp::ListToolsResult first = co_await session.list_tools();
    EXPECT_EQ(first.tools.size(), 3u);
    EXPECT_TRUE(first.next_cursor);
    // The cursor is passed back exactly as received; a client should not build one itself.
    mcp::ListToolsResult second = co_await session.list_tools(first.next_cursor);
    EXPECT_EQ(second.tools.size(), 1u);
    EXPECT_EQ(second.tools.at(0).name, "sleep");
    EXPECT_FALSE(second.next_cursor);
    co_await session.close();
    co_await served.client_end->close();
    co_return true;
  });
}

// Bad registrations fail in add_tool itself, before any client can list or call the tool.
TEST(McpServer, RefusesToolsWithoutANameOrTwiceTheSameName) {
  auto server = ornil::testing::make_test_server();
  // A usable handler, so the first two refusals can only be about the name; the third passes a
  // good name with a null handler.
  auto handler = [](rt::Map) -> rt::Awaitable<mcp::ToolReturn> { co_return rt::Value(); };
  // make_test_server has already registered a tool named echo.
  EXPECT_THROW(server->add_tool(ornil::testing::make_tool("echo", "again", rt::Map{}), handler),
               rt::ValueError);
  EXPECT_THROW(server->add_tool(ornil::testing::make_tool("", "nameless", rt::Map{}), handler),
               rt::ValueError);
  EXPECT_THROW(server->add_tool(ornil::testing::make_tool("none", "no handler", rt::Map{}), nullptr),
               rt::ValueError);
}

TEST(ToolReturn, BecomesTextContentOrStaysTheResultItIs) {
  // Collects the text of each content block. std::get throws on a block of another kind, so the
  // helper also checks that only text was produced.
  auto blocks = [](mcp::ToolReturn value) {
    mcp::CallToolResult result = mcp::to_call_tool_result(std::move(value));
    std::vector<std::string> texts;
    for (const auto& block : result.content) texts.push_back(std::get<mcp::TextContent>(block).text);
    return texts;
  };
  // A string goes out as it is, without JSON quotes. Other values become compact JSON with é left
  // unescaped, and null gives no content blocks at all.
  EXPECT_EQ(blocks(rt::Value("plain text")), std::vector<std::string>{"plain text"});
  EXPECT_EQ(blocks(rt::Value(rt::Map{{"k", rt::List{1, "é"}}})),
            std::vector<std::string>{R"({"k":[1,"é"]})"});
  EXPECT_EQ(blocks(rt::Value(7)), std::vector<std::string>{"7"});
  EXPECT_TRUE(blocks(rt::Value()).empty());
  // A handler that builds its own result keeps control of it: the error flag and the structured
  // content must come through the conversion unchanged.
  mcp::CallToolResult own;
  own.is_error = true;
  own.structured_content = rt::Map{{"x", 1}};
  mcp::CallToolResult kept = mcp::to_call_tool_result(own);
  EXPECT_EQ(kept.is_error, true);
  EXPECT_EQ(kept.structured_content->at("x").as_int(), 1);
}

// Requests are answered as they finish, not in order; a cancelled one is stopped and never answered.
rt::Awaitable<std::optional<JsonRpcMessage>> next_message(mcp::MemoryTransport& end) {
  co_return co_await end.receive();
}

// Sets the flag when it is destroyed. As a local of a handler's coroutine, it shows that the
// handler was really torn down and not merely left unanswered. It does not own the flag, which
// must outlive it; the handler's lambda shares ownership for that reason.
struct Stopped {
  bool* flag;
  ~Stopped() { *flag = true; }
};

// Four requests are sent before any answer is read: a call that never finishes (1), a short sleep
// ("b"), a ping (3) and a second request reusing id 1. Then the endless call is cancelled and its
// silence checked.
TEST(McpServer, AnswersConcurrentRequestsAsTheyFinishAndStopsCancelledOnes) {
  auto server = ornil::testing::make_test_server();
  auto stopped = std::make_shared<bool>(false);
  server->add_tool(ornil::testing::make_tool("forever", "Never returns.", rt::Map{}),
                   [stopped](rt::Map) -> rt::Awaitable<mcp::ToolReturn> {
                     // Declared before the sleep, so it is already alive when cancellation reaches
                     // the suspended coroutine and its destructor runs as the frame unwinds.
                     Stopped mark{stopped.get()};
                     co_await rt::sleep(3600);
                     co_return rt::Value("woke");
                   });
  run([server, stopped]() -> rt::Awaitable<bool> {
    ServedInMemory served = serve(server);
    rt::Map forever{{"name", "forever"}};
    rt::Map short_sleep{{"name", "sleep"}, {"arguments", rt::Map{{"seconds", 0.01}}}};
    co_await served.client_end->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{1}), "tools/call", forever));
    co_await served.client_end->send(
        mcp::JsonRpcRequest(mcp::RequestId(std::string("b")), "tools/call", short_sleep));
    co_await served.client_end->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{3}), "ping", std::nullopt));
    // The same id while its request runs is refused.
    co_await served.client_end->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{1}), "ping", std::nullopt));
    std::vector<std::string> order;
    // Only three answers are due for the four requests, since the endless call gives none; a
    // fourth read would wait for it.
    for (int i = 0; i < 3; ++i) {
      std::optional<JsonRpcMessage> answer = co_await next_message(*served.client_end);
      if (!answer) break;
      if (const auto* error = std::get_if<mcp::JsonRpcError>(&*answer)) {
        EXPECT_EQ(error->error.code, mcp::INVALID_REQUEST);
        // The refusal carries the id 1 that the running call still holds, so the prefix keeps it
        // from looking like that call's own answer.
        order.push_back("refused " + mcp::request_id_text(*error->id));
      } else {
        order.push_back(mcp::request_id_text(std::get<mcp::JsonRpcResponse>(*answer).id));
      }
    }
    // The refusal overtakes the ping sent before it, and the sleep comes last though it was sent
    // second. request_id_text puts quotes around string ids, so "b" reads as 'b' while the number
    // 3 stays bare.
    EXPECT_EQ(order, (std::vector<std::string>{"refused 1", "3", "'b'"}));

    // The id is the integer 1, the same type as in the request it cancels.
    rt::Map cancel{{"requestId", 1}, {"reason", "no longer needed"}};
    co_await served.client_end->send(mcp::JsonRpcNotification("notifications/cancelled", cancel));
    // This ping marks a point in the stream: if the next message is its answer, nothing was sent
    // for the cancelled call before it. By then the handler must have been torn down as well.
    co_await served.client_end->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{5}), "ping", std::nullopt));
    std::optional<JsonRpcMessage> after = co_await next_message(*served.client_end);
    EXPECT_TRUE(after && std::get<mcp::JsonRpcResponse>(*after).id == mcp::RequestId(int64_t{5}));
    EXPECT_TRUE(*stopped);
    // With nothing left running, the end of the connection ends serving at once.
    co_await served.client_end->close();
    co_await served.serving.wait();
    // After serving has ended the stream gives no message, so no late answer to request 1 was left
    // in it.
    EXPECT_FALSE(co_await next_message(*served.client_end));
    co_return true;
  });
}

}  // namespace
