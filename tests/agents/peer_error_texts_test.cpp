// A peer's long error message through every layer that quotes one in an error text: the memory
// service, the connector platform, an MCP server, a remote A2A agent and the object store each
// answer with a 200 KB message; the error text quotes it by an excerpt, and the structured error
// (the MCP error's data, the A2A client's reply) still holds it whole.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "ornil_agents/storage/clients/minio_client.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/connectors/tarvo_connector.hpp"
#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/transports/memory_transport.hpp"
#include "platform/memory_client/memory_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/server.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/scripted_s3_server.hpp"
#include "tests/fakes/fake_connector_platform.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/platform_a2a/served_agent.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
namespace mcp = ornil::mcp;
using ornil::fakes::FakeConnectorPlatform;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::ServerThread;
using ornil::fakes::ServiceFault;

// What a failed call showed: its error text, and the peer's message as the structured error keeps
// it (none where the error keeps only its text).
struct Quoted {
  // When the call does not fail as expected this holds a placeholder such as "(no error)", which
  // has no excerpt in it and so fails the test's checks.
  std::string text;
  std::optional<std::string> whole;
};

// The key is the JSON field that carries the message in the 500 answer; the test runs it with
// "detail", "error" and "message".
Quoted memory_service_error(const std::string& key, const std::string& message) {
  ServerThread<FakeMemoryServer> service;
  // The fault is queued before the client calls, so the get below meets it instead of a normal
  // answer.
  service->push_fault(ServiceFault::json(rt::make_map({{key, message}}), 500));
  ornil::mem0::MemoryClient client("test-key", service->base_url());
  try {
    rt::run_blocking(client.get("m1"));
  } catch (const ornil::mem0::APIError& e) {
    return {e.what(), std::nullopt};
  }
  return {"(no error)", std::nullopt};
}

Quoted connector_platform_error(const std::string& message) {
  ServerThread<FakeConnectorPlatform> platform;
  platform->add_endpoint("github", {"list_projects", "Lists projects", rt::Value()});
  // Queued after the endpoint is registered and before the call, so that execute is what runs into
  // the 500.
  platform->push_fault(ServiceFault::error(500, message));
  tarvo_connectors::TarvoConnector connector(platform->base_url(), "test-key");
  try {
    connector.execute("github", "list_projects", 1, rt::make_map());
  } catch (const tarvo_connectors::APIError& e) {
    return {e.what(), std::nullopt};
  }
  return {"(no error)", std::nullopt};
}

// The server end of an in-memory pair answers the client's call with an error reply.
Quoted mcp_server_error(const std::string& message) {
  return rt::run_blocking([](std::string message) -> rt::Awaitable<Quoted> {
    auto [client, server] = mcp::make_memory_transport_pair();
    mcp::ClientSession session(client);
    // The call runs as a task of its own because this coroutine also plays the server. Awaiting
    // the call here would wait for a reply that is sent further down.
    rt::Task<mcp::CallToolResult> call = rt::spawn(session.call_tool("lookup"));
    std::optional<mcp::JsonRpcMessage> request = co_await server->receive();
    Quoted out{"(no request)", std::nullopt};
    if (request && std::holds_alternative<mcp::JsonRpcRequest>(*request)) {
      // The reply repeats the request's id, by which JSON-RPC pairs a response with its call.
      co_await server->send(
          mcp::make_error_response(std::get<mcp::JsonRpcRequest>(*request).id, mcp::INTERNAL_ERROR, message));
      try {
        co_await call.wait();
        out.text = "(no error)";
      } catch (const mcp::McpError& e) {
        // The two sides of one error: what() gives the shortened text, and the error object keeps
        // the message as it was sent.
        out = {e.what(), e.error().message};
      }
    }
    // Reached on every path through the block above, also when no request came in.
    co_await session.close();
    co_return out;
  }(message));
}

// A remote agent on loopback answers every message with a JSON-RPC error on its event stream: the
// connector's error response quotes it, the A2A client's reply holds it.
Quoted a2a_agent_error(const std::string& message) {
  return rt::run_blocking([](std::string message) -> rt::Awaitable<Quoted> {
    rt::HttpServer http(rt::current_executor());
    // An event stream frame is a data line closed by a blank line. The message sits inside a JSON
    // string, so it cannot break the frame.
    const std::string frame =
        "data: " +
        rt::dump_json(rt::make_map({{"jsonrpc", "2.0"},
                                    {"id", "r"},
                                    {"error", rt::make_map({{"code", -32603}, {"message", message}})}}),
                      rt::JsonDumpOptions::wire()) +
        "\n\n";
    // The handler keeps its own copy of the frame, as it answers two requests: the connector's and
    // the client's.
    http.route_stream("POST", "/",
                      [frame](const rt::HttpServerRequest&, rt::ResponseWriter& w) -> rt::Awaitable<void> {
                        rt::Headers headers;
                        headers.set("Content-Type", "text/event-stream");
                        co_await w.start(200, std::move(headers));
                        co_await w.write(frame);
                      });
    // The server is started while the card is being built, after the route is in place, because
    // the card's url needs the port.
    const a2a::AgentCard card = a2a_test::echo_card("http://127.0.0.1:" + std::to_string(http.start()) + "/");
    // The connector does not throw for this error: it returns an answer whose content is the error
    // text.
    const rt::Map answer = co_await ornil_agents::utils::A2AConnector::asend_to_agent(card, rt::Value("q"));
    Quoted out{answer.get("content").str(), std::nullopt};
    a2a::A2AClient client(card);
    rt::AsyncStream<a2a::SendStreamingMessageResponse> replies =
        client.send_message_streaming(a2a_test::user_text("q"));
    // If the stream ends at once or its first reply is not an error, whole stays empty and the
    // kept_whole check fails.
    if (std::optional<a2a::SendStreamingMessageResponse> reply = co_await replies.next())
      if (const auto* error = std::get_if<a2a::JsonRpcErrorResponse>(&*reply))
        out.whole = error->error.message;
    co_await http.stop(std::chrono::milliseconds(100));
    co_return out;
  }(message));
}

Quoted object_store_error(const std::string& message) {
  ServerThread<s3_test::ScriptedS3Server> s3;
  // The message goes into the XML unescaped, which works because it has no markup characters. The
  // answer has a Resource but no RequestId element, so the error text is expected to end in an
  // empty request_id.
  s3->push(s3_test::ScriptedAnswer::plain(500, "<Error><Code>InternalError</Code><Message>" + message +
                                                   "</Message><Resource>/b</Resource></Error>"));
  // The last argument, false, means no bucket is created first, so the one scripted answer is left
  // for the get.
  ornil_agents::storage::clients::MinioObjectStorage store(
      ornil_agents::storage::clients::MinioConfig{
          .endpoint = s3->endpoint(), .access_key = "ak", .secret_key = "sk", .bucket = "b", .secure = false},
      false);
  try {
    store.get("k");
  } catch (const rt::ConnectionError& e) {
    return {e.what(), std::nullopt};
  }
  return {"(no error)", std::nullopt};
}

TEST(PeerErrorTexts, APeersLongMessageIsQuotedByAnExcerptAndKeptWholeWhereTheErrorHoldsIt) {
  // 32 readable characters and 204800 times 'x', 204832 in all, far past what an error text may
  // quote.
  const std::string message = "quota exceeded for tenant t-42: " + std::string(200 * 1024, 'x');
  struct Case {
    const char* what;
    std::function<Quoted()> fail;
    std::string_view after_excerpt;  // what the error text says after the quoted message
    // True where the failure also hands over a structured error, which is so for the MCP server
    // and the A2A agent.
    bool kept_whole;
  };
  const Case cases[] = {
      {"memory service 500 with a detail", [&] { return memory_service_error("detail", message); }, "",
       false},
      {"memory service 500 with an error", [&] { return memory_service_error("error", message); }, "", false},
      {"memory service 500 with a message", [&] { return memory_service_error("message", message); }, "",
       false},
      {"connector platform 500 with an error", [&] { return connector_platform_error(message); }, "", false},
      {"MCP server's error reply", [&] { return mcp_server_error(message); }, "", true},
      {"remote A2A agent's JSON-RPC error", [&] { return a2a_agent_error(message); }, "", true},
      {"object store's error answer", [&] { return object_store_error(message); },
       ", resource: /b, request_id: ", false},
  };
  for (const Case& c : cases) {
    const Quoted quoted = c.fail();
    // The text must end with the cut mark and whatever the layer adds after the message. For the
    // object store that is the resource and the request id, which shows that the cut shortens the
    // message and not the details behind it.
    const std::string cut_end = std::string(rt::utf8::kExcerptCut) + std::string(c.after_excerpt);
    // The limit is on the whole text, including what the layer puts around the excerpt.
    EXPECT_LT(rt::utf8::length(quoted.text), 600u) << c.what;
    // The first 100 characters are the 32 readable ones and 68 of the filler, so the excerpt must
    // keep the start of the message.
    EXPECT_NE(quoted.text.find(message.substr(0, 100)), std::string::npos) << c.what << ": " << quoted.text;
    EXPECT_TRUE(quoted.text.ends_with(cut_end)) << c.what << ": " << quoted.text.substr(0, 300);
    EXPECT_EQ(quoted.whole.has_value(), c.kept_whole) << c.what;
    if (quoted.whole) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of two strings of
      // 200 KB.
      EXPECT_TRUE(*quoted.whole == message) << c.what << ": " << quoted.whole->size();
    }
  }
}

}  // namespace
