// Publishing an agent over A2A: the executor chosen by the agent's exact class name, the route list
// handed back, and a published test kind served on loopback.
#include <gtest/gtest.h>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/agent/executor_mapping.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/platform_a2a/echo_agent.hpp"
#include "tests/platform_a2a/test_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using namespace ornil_agents::agent;
using agent_test::named;
using agent_test::ProbeAgent;

// A kind the tests publish, served by the A2A tests' echo executor.
class EchoKind : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};

// Counts the executors that make_echo_executor really built. It is shared by the whole program, so
// a test that reads it must reset it first.
int executors_made = 0;

// The cast also accepts classes derived from EchoKind; telling those apart is left to the table
// lookup. The count goes up after the check, so a refused agent does not add to it.
std::shared_ptr<a2a::AgentExecutor> make_echo_executor(std::shared_ptr<BaseAgent> agent) {
  if (!std::dynamic_pointer_cast<EchoKind>(agent))
    throw rt::TypeError("Expected agent to be EchoKind, got " + agent->class_name());
  ++executors_made;
  return std::make_shared<a2a_test::EchoAgent>();
}

// "ProbeAgent" maps to an executor that does not serve it.
constexpr std::array<ExecutorEntry, 2> kTestExecutors = {{
    {"EchoKind", &make_echo_executor},
    {"ProbeAgent", &make_echo_executor},
}};

// Three pieces of 1 KB within one turn of the loop, then completed: they all wait for a stream's
// client before it can take the first.
class ThreePieces : public a2a::AgentExecutor {
 public:
  // Both ids of the context are dereferenced, so the request must already have a task and a
  // context. The last argument is false for the first piece and true for the other two, which
  // makes them additions to one artifact instead of replacements.
  rt::Awaitable<void> execute(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    for (int i = 0; i < 3; ++i) {
      std::vector<a2a::Part> parts;
      parts.push_back(a2a_test::text_part(std::string(1000, 'a')));
      co_await updater.add_artifact(std::move(parts), "answer", "answer-1", std::nullopt, i > 0);
    }
    co_await updater.complete();
  }
  rt::Awaitable<void> cancel(a2a::RequestContext&, a2a::EventQueue&) override { co_return; }
};

// Ignores the agent, so unlike make_echo_executor it refuses no kind.
std::shared_ptr<a2a::AgentExecutor> make_three_pieces(std::shared_ptr<BaseAgent>) {
  return std::make_shared<ThreePieces>();
}

// Gives "EchoKind" another executor than kTestExecutors does: the table passed to detail::to_a2a
// decides what serves a kind, not the class itself.
constexpr std::array<ExecutorEntry, 1> kThreePieces = {{{"EchoKind", &make_three_pieces}}};

// Kinds named as the library's published classes, to reach the library's table.
namespace named_as_library {
class LangGraphReactAgent : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};
class LangChainAgent : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};
class GoogleADKAgent : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};
class LangflowAgent : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};
}  // namespace named_as_library

// The address is a filler. The tests that serve the agent connect to the port that http.start()
// returns, not to the card's URL.
a2a::AgentCard card() { return a2a_test::echo_card("http://127.0.0.1:1/"); }

// The handler keeps the raw pointer, so the flag must outlive the route and any server it is
// installed on. The flag is set before the answer, which lets a test tell a request that reached
// the handler from one refused earlier.
rt::Route extra_route(std::string method, std::string path, bool* hit) {
  return rt::Route{std::move(method), std::move(path),
                   rt::HttpHandler([hit](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                     *hit = true;
                     co_return rt::HttpResponse{200, "", {}, "extra"};
                   })};
}

TEST(BaseAgentA2A, TheExecutorTableIsReadByTheExactClassName) {
  // An application's subclass has no entry, a given request handler notwithstanding; nothing is built.
  executors_made = 0;
  auto unmapped = std::make_shared<ProbeAgent>(named("a"));
  A2AOptions with_handler;
  with_handler.request_handler = std::make_shared<a2a::DefaultRequestHandler>(
      std::make_shared<a2a_test::EchoAgent>(), std::make_shared<a2a::InMemoryTaskStore>());
  try {
    // This goes through the library's own table, which has no "ProbeAgent" entry. The lookup fails
    // with the class name as the key even though a ready request handler was given.
    unmapped->to_a2a(card(), with_handler);
    ADD_FAILURE() << "no KeyError";
  } catch (const rt::KeyError& e) {
    EXPECT_EQ(e.message(), "ProbeAgent");
  }
  // make_echo_executor would accept this class, since it derives from EchoKind. The KeyError and
  // the count of 0 therefore show that the lookup by exact name refuses it before any factory is
  // called.
  class EchoKindChild : public EchoKind {
   public:
    using EchoKind::EchoKind;
  };
  auto child = std::make_shared<EchoKindChild>(named("a"));
  EXPECT_THROW(detail::to_a2a(*child, card(), {}, kTestExecutors), rt::KeyError);
  EXPECT_EQ(executors_made, 0);

  // An entry whose executor does not serve the kind: the executor's TypeError.
  try {
    // Here the lookup succeeds, because kTestExecutors has a "ProbeAgent" entry, and the refusal
    // comes from the cast inside the factory.
    detail::to_a2a(*unmapped, card(), {}, kTestExecutors);
    ADD_FAILURE() << "no TypeError";
  } catch (const rt::TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "Expected agent to be EchoKind, got ProbeAgent");
  }

  // The library's entries: each name reaches its executor, which refuses a kind that only bears
  // the name.
  const std::vector<std::pair<std::shared_ptr<BaseAgent>, std::string>> refused = {
      {std::make_shared<named_as_library::LangGraphReactAgent>(named("a")),
       "Expected langgraph_agent_instance to be BaseLangGraphAgent, got LangGraphReactAgent"},
      {std::make_shared<named_as_library::LangChainAgent>(named("a")),
       "Expected langgraph_agent_instance to be BaseLangGraphAgent, got LangChainAgent"},
      {std::make_shared<named_as_library::LangflowAgent>(named("a")),
       "Expected LangflowAgent instance, got LangflowAgent"},
      {std::make_shared<named_as_library::GoogleADKAgent>(named("a")),
       "Expected agent to be GoogleADKAgent, got GoogleADKAgent"}};
  // The names alone pass the lookup, and the type check then fails. That is why two of the
  // messages name the same class as both expected and got: the names are printed without their
  // namespaces.
  for (const auto& [agent, text] : refused) {
    try {
      agent->to_a2a(card());
      ADD_FAILURE() << agent->class_name();
    } catch (const rt::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  EXPECT_EQ(AGENT_EXECUTOR_MAPPING.size(), 5u);
  // The loop above reached four of the five entries. This one is checked by its name and place in
  // the table.
  EXPECT_EQ(AGENT_EXECUTOR_MAPPING[1].agent_class, "LangGraphAgent");
}

TEST(BaseAgentA2A, AnAgentNotHeldByASharedPtrCannotBePublished) {
  // detail::to_a2a takes a reference, but the factories want a shared_ptr to the agent. An object
  // on the stack has no shared owner to take one from, so publishing must fail with an error that
  // says what is needed.
  EchoKind on_the_stack(named("stacked"));
  try {
    detail::to_a2a(on_the_stack, card(), {}, kTestExecutors);
    ADD_FAILURE() << "no RuntimeError";
  } catch (const rt::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("std::shared_ptr"), std::string::npos) << e.what();
  }
}

TEST(BaseAgentA2A, ProtocolRoutesFirstThenTheCallersAndTheGivenStoreKeepsTheTasks) {
  auto agent = std::make_shared<EchoKind>(named("echo"));
  // The test keeps its own pointer to the store, to look up in it the task that the server
  // creates.
  auto store = std::make_shared<a2a::InMemoryTaskStore>();
  bool extra_card_hit = false, health_hit = false;
  A2AOptions options;
  options.task_store = store;
  // Uses the path of the protocol's own card route on purpose. The protocol's routes come first,
  // so this handler must not be reached.
  options.routes.add(extra_route("GET", std::string(a2a::AGENT_CARD_PATH), &extra_card_hit));
  options.routes.add(extra_route("GET", "/health", &health_hit));
  rt::Routes routes = detail::to_a2a(*agent, card(), options, kTestExecutors);
  // Publishing the same agent without extra routes gives the number of protocol routes, so the
  // test need not fix it. With n of them, the caller's two must stand at n and n + 1, in the order
  // they were added.
  const std::size_t protocol = detail::to_a2a(*agent, card(), {}, kTestExecutors).size();
  ASSERT_EQ(routes.size(), protocol + 2);
  EXPECT_EQ(routes[protocol].pattern, a2a::AGENT_CARD_PATH);
  EXPECT_EQ(routes[protocol + 1].pattern, "/health");

  // Captures by reference, which holds because rt::run() below finishes the coroutine while the
  // locals are still alive.
  auto serve = [&]() -> rt::Awaitable<bool> {
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    routes.install(http);
    const std::string base = "http://127.0.0.1:" + std::to_string(http.start());
    // Had the caller's route answered this path, the body would be "extra" and not a card.
    a2a::AgentCard served = co_await a2a::fetch_agent_card(base);
    EXPECT_EQ(served.name, "echo");
    rt::HttpClient client;
    // The caller's routes refuse a web page of another origin as the protocol's do.
    rt::HttpRequest page_request("GET", base + "/health", rt::Headers{{"Origin", "http://evil.example"}});
    rt::HttpResponse from_page = co_await client.request(std::move(page_request));
    EXPECT_EQ(from_page.status, 403);
    // Must be checked before the plain request below, which sets the flag. Still false here, it
    // shows that the 403 was given before the handler ran.
    EXPECT_FALSE(health_hit);
    rt::HttpRequest health_request("GET", base + "/health");
    rt::HttpResponse health = co_await client.request(std::move(health_request));
    EXPECT_EQ(health.body, "extra");
    a2a::A2AClient a2a_client(base + "/");
    a2a::MessageSendParams params;
    params.message.role = a2a::Role::user;
    params.message.message_id = "m-1";
    params.message.parts = {a2a_test::text_part("hi")};
    a2a::SendMessageResponse sent = co_await a2a_client.send_message(params);
    // EXPECT is used instead of ASSERT throughout the coroutine, since a failing ASSERT does a
    // plain return, which a coroutine may not contain. The get_if below then guards the access
    // that an ASSERT would have guarded.
    EXPECT_TRUE(std::holds_alternative<a2a::Task>(sent));
    if (const auto* task = std::get_if<a2a::Task>(&sent)) {
      std::optional<a2a::Task> kept = co_await store->get(task->id);
      EXPECT_TRUE(kept.has_value());
    }
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  };
  rt::run(serve());
  EXPECT_FALSE(extra_card_hit);
  EXPECT_TRUE(health_hit);
}

TEST(BaseAgentA2A, TheRequestHandlerMadeHereHoldsStreamsToTheGivenLimits) {
  // Two pieces waiting behind the one to be sent next are past 1,000 bytes, and no lag is let pass.
  auto agent = std::make_shared<EchoKind>(named("echo"));
  A2AOptions options;
  // Each piece has 1000 characters of text before any wrapping, so the two that wait hold more
  // than 2000 bytes against a limit of 1000.
  options.request_handler_options.max_stream_queued_bytes = 1000;
  options.request_handler_options.max_stream_lag = std::chrono::milliseconds(0);
  rt::Routes routes = detail::to_a2a(*agent, card(), options, kThreePieces);
  std::string error;
  // The lambda is a temporary, but it lives until the full expression ends, and so until rt::run()
  // returns. Its captured references stay valid through every suspension.
  rt::run([&]() -> rt::Awaitable<void> {
    rt::HttpServer http(rt::current_executor());
    routes.install(http);
    a2a::A2AClient client("http://127.0.0.1:" + std::to_string(http.start()) + "/");
    a2a::MessageSendParams params;
    params.message.role = a2a::Role::user;
    params.message.message_id = "m-1";
    params.message.parts = {a2a_test::text_part("go")};
    rt::AsyncStream<a2a::SendStreamingMessageResponse> replies = client.send_message_streaming(params);
    // Reads until the stream ends and keeps the text of an error reply, passing over the others.
    // If no error comes, the string stays empty and the comparison below fails.
    while (std::optional<a2a::SendStreamingMessageResponse> reply = co_await replies.next())
      if (const auto* refused = std::get_if<a2a::JsonRpcErrorResponse>(&*reply))
        error = refused->error.message;
    co_await http.stop(std::chrono::milliseconds(100));
  }());
  // The message quotes both limits as they were set, 1000 bytes and 0 ms, so it also shows that
  // the options reached the handler made by to_a2a.
  EXPECT_EQ(error,
            "The stream fell behind: more than 1000 bytes of events were waiting for its client for 0 ms "
            "(max_stream_queued_bytes, max_stream_lag)");
}

TEST(BaseAgentA2A, TheStoreMadeHereLetsGoOfTheTasksThatEndedLongestAgoPastItsBound) {
  auto agent = std::make_shared<EchoKind>(named("echo"));
  A2AOptions options;
  // The bound has to be small enough for twenty tasks to pass it and large enough to keep at least
  // the newest, since the test looks for both outcomes.
  options.task_store_options.max_ended_task_bytes = 4096;  // a few echo tasks of under 1 KB
  rt::Routes routes = detail::to_a2a(*agent, card(), options, kTestExecutors);
  rt::run([&]() -> rt::Awaitable<void> {
    rt::HttpServer http(rt::current_executor());
    routes.install(http);
    const std::string url = "http://127.0.0.1:" + std::to_string(http.start()) + "/";
    a2a::A2AClient client(url);
    std::vector<std::string> ids;
    // Each message is awaited before the next is sent, so the tasks end in the order of ids: the
    // front ended longest ago and the back most recently.
    for (int i = 0; i < 20; ++i) {
      a2a::MessageSendParams params;
      params.message.role = a2a::Role::user;
      params.message.message_id = "m-" + std::to_string(i);
      params.message.parts = {a2a_test::text_part("hi")};
      a2a::SendMessageResponse sent = co_await client.send_message(params);
      const auto* task = std::get_if<a2a::Task>(&sent);
      // Throws because ASSERT cannot be used in a coroutine, and going on would dereference a null
      // task.
      if (!task) throw rt::RuntimeError("the echo agent answered no task");
      ids.push_back(task->id);
    }
    // Sends the JSON-RPC call over plain HTTP, so that the raw error code and message can be
    // compared. The strings are taken by value because a coroutine's reference parameters could
    // dangle once it suspends.
    const auto ask = [&](std::string method, std::string id) -> rt::Awaitable<rt::Value> {
      rt::HttpClient http_client;
      rt::Headers headers{{"Content-Type", "application/json"}};
      // The raw literal ends just after the opening quote of the value, so an id of abc gives
      // {"id":"abc"}. The id is put in without escaping.
      rt::HttpResponse response = co_await http_client.request(rt::HttpRequest(
          "POST", url, std::move(headers), a2a_test::jsonrpc_request(method, R"({"id":")" + id + "\"}")));
      // A stream's error comes as its one event ("data: {...}").
      const std::size_t from = response.body.find('{'), to = response.body.rfind('}');
      // Cuts from the first brace to the last, which serves a plain body and a single event alike.
      // For "data: {"a":1}" from is 6 and to is 12, giving 7 characters. A body with two events
      // would not parse, and one without braces makes substr throw.
      co_return rt::parse_json(response.body.substr(from, to + 1 - from));
    };
    // The oldest task answers as an unknown one would; the newest is there.
    for (const char* method : {"tasks/get", "tasks/resubscribe"}) {
      // Both methods must give the same error for a task that was let go, so a client cannot tell
      // it from an id that was never issued.
      const rt::Value reply = co_await ask(method, ids.front());
      EXPECT_EQ(reply.get("error").get("code"), rt::Value(-32001)) << method << ": " << rt::dump_json(reply);
      EXPECT_EQ(reply.get("error").get("message"), rt::Value("Task not found")) << method;
    }
    // The last task ended most recently, so it is still held. Without this check, a store that
    // dropped each task on ending would pass too.
    const rt::Value newest = co_await ask("tasks/get", ids.back());
    EXPECT_EQ(newest.get("result").get("status").get("state"), rt::Value("completed"))
        << rt::dump_json(newest);
    co_await http.stop(std::chrono::milliseconds(100));
  }());
}

}  // namespace
