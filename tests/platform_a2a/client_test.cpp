// Our client's task calls (get, cancel, resubscribe) against our server on loopback, and how each
// surfaces a JSON-RPC error reply (a result) apart from a failed exchange (raised).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "echo_agent.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "served_agent.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;

// Leaving out history_length sends no limit, which differs from passing 0: zero asks for the task
// without its history.
TaskQueryParams query(std::string id, std::optional<int64_t> history_length = std::nullopt) {
  TaskQueryParams params;
  params.id = std::move(id);
  params.history_length = history_length;
  return params;
}

TaskIdParams task_id_params(std::string id) {
  TaskIdParams params;
  params.id = std::move(id);
  return params;
}

// Boils a streamed reply down to a short text, so that a whole stream can be compared as a list of
// strings. The final status of a canceled task gives "status:canceled:final", and an error reply
// with code -32001 gives "error:-32001".
std::string describe(const SendStreamingMessageResponse& reply) {
  if (const auto* error = std::get_if<JsonRpcErrorResponse>(&reply))
    return "error:" + std::to_string(error->error.code);
  // The reply is a variant within a variant: with the error ruled out above, it must hold an
  // Event, which is then told apart by its own alternative.
  const Event& event = std::get<Event>(reply);
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event))
    return "status:" + std::string(rt::to_string(status->status.state)) + (status->final ? ":final" : "");
  if (std::holds_alternative<TaskArtifactUpdateEvent>(event)) return "artifact";
  if (const auto* task = std::get_if<Task>(&event))
    return "task:" + std::string(rt::to_string(task->status.state));
  return "message";
}

// Gives 0 when the reply is a task, so comparing with a negative code also fails when the server
// answered with a task where an error was due.
int64_t error_code(const std::variant<Task, JsonRpcErrorResponse>& reply) {
  const auto* error = std::get_if<JsonRpcErrorResponse>(&reply);
  return error ? error->error.code : 0;
}

// Stores a task by sending a message, then reads it back with its history, with the history cut to
// nothing, and under an id the server does not know.
TEST(A2AClientTasks, GetGivesTheStoredTaskOrTheServersError) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    SendMessageResponse sent = co_await client.send_message(user_text("hello"));
    const std::string task_id = std::get<Task>(sent).id;

    GetTaskResponse got = co_await client.get_task(query(task_id));
    const Task& task = std::get<Task>(got);
    EXPECT_EQ(task.status.state, TaskState::completed);
    EXPECT_EQ(get_text_parts(task.artifacts.value().at(0).parts), std::vector<std::string>{"echo: hello"});
    EXPECT_EQ(task.history.value().at(0).message_id, "m-hello");

    GetTaskResponse cut = co_await client.get_task(query(task_id, 0));
    // An absent history and an empty one both count as cut.
    EXPECT_TRUE(std::get<Task>(cut).history.value_or(std::vector<Message>{}).empty());

    GetTaskResponse unknown = co_await client.get_task(query("no-such-task"));
    // The error comes back as the other alternative of the response; nothing is thrown, and the
    // client stays usable.
    EXPECT_EQ(error_code(unknown), -32001);
  });
}

TEST(A2AClientTasks, CancelStopsAWorkingTaskAndRefusesWhatCannotBeCanceled) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    auto events = client.send_message_streaming(user_text("wait"));
    // Waits until the stream reports the task as working, so the cancel below meets a run in
    // progress, and takes the task id from the events.
    const std::string task_id = co_await read_until_working(events);
    CancelTaskResponse canceled = co_await client.cancel_task(task_id_params(task_id));
    EXPECT_EQ(std::get<Task>(canceled).status.state, TaskState::canceled);
    EXPECT_EQ(std::get<Task>(canceled).id, task_id);

    std::vector<std::string> rest;
    while (auto reply = co_await events.next()) rest.push_back(describe(*reply));
    // The stream opened before the cancel is still being read: it delivers the canceled status
    // marked final and then ends, which is what lets the loop above finish.
    EXPECT_EQ(rest, std::vector<std::string>{"status:canceled:final"});

    // The task has already ended as canceled, so a second cancel is refused with a different code
    // from the one for an unknown id.
    CancelTaskResponse again = co_await client.cancel_task(task_id_params(task_id));
    EXPECT_EQ(error_code(again), -32002);
    CancelTaskResponse unknown = co_await client.cancel_task(task_id_params("no-such-task"));
    EXPECT_EQ(error_code(unknown), -32001);
    // Three cancels were requested but the agent's count is one, so the two refused requests left
    // it untouched.
    EXPECT_EQ(served.agent->cancels, 1);
  });
}

TEST(A2AClientTasks, ResubscribeGivesTheTaskThenTheRestOfItsRun) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    MessageSendParams params = user_text("gate");
    // The send has to return while the run is still held at the gate. A blocking send would wait
    // for a run that cannot finish until the gate is set further down.
    params.configuration.emplace().blocking = false;
    SendMessageResponse started = co_await client.send_message(std::move(params));
    const std::string task_id = std::get<Task>(started).id;

    auto events = client.resubscribe(task_id_params(task_id));
    std::vector<std::string> seen;
    while (auto reply = co_await events.next()) {
      seen.push_back(describe(*reply));
      // The first reply proves that the subscription is in place. Opening the gate earlier could
      // let the run end before the client subscribed, leaving just the stored task to be seen.
      if (seen.size() == 1) served.agent->gate.set();  // the rest of the run happens while subscribed
    }
    // The task as stored while it waited at the gate, then what came after.
    EXPECT_GE(seen.size(), 3u);
    // EXPECT_GE does not stop the test, and ASSERT_GE would not compile here because it expands to
    // a plain return, which a coroutine may not contain. The check keeps front() and at() away
    // from a list that is too short.
    if (seen.size() >= 3) {
      // rfind with position 0 is a test for a prefix. The exact state at the gate is left open,
      // apart from not being completed.
      EXPECT_EQ(seen.front().rfind("task:", 0), 0u);
      EXPECT_NE(seen.front(), "task:completed");
      EXPECT_EQ(seen.at(seen.size() - 2), "artifact");
      EXPECT_EQ(seen.back(), "status:completed:final");
    }

    // A task whose run has ended: only the stored task. An unknown one: only the error.
    std::vector<std::string> finished;
    auto after = client.resubscribe(task_id_params(task_id));
    while (auto reply = co_await after.next()) finished.push_back(describe(*reply));
    EXPECT_EQ(finished, std::vector<std::string>{"task:completed"});

    std::vector<std::string> unknown;
    // The refusal arrives as an item of the stream and the stream then ends, so a caller must look
    // at each reply for an error and not rely on an exception.
    auto nothing = client.resubscribe(task_id_params("no-such-task"));
    while (auto reply = co_await nothing.next()) unknown.push_back(describe(*reply));
    EXPECT_EQ(unknown, std::vector<std::string>{"error:-32001"});
  });
}

// An endpoint that answers every POST with the given status, content type and body.
void add_fixed_route(rt::HttpServer& http, const std::string& path, int status, std::string type,
                     std::string body) {
  // Copies the status, type and body into the handler, since this function's parameters are gone
  // by the time a request comes in.
  http.route("POST", path, [=](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
    co_return rt::HttpResponse{status, "", {{"Content-Type", type}}, body};
  });
}

TEST(A2AClientTasks, FailedExchangesAreRaised) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // The four routes fail at successive stages: the HTTP status, the parsing of the body, the
    // shape of the JSON-RPC reply (neither result nor error), and the type of a result that is
    // otherwise well formed.
    add_fixed_route(served.http, "/broken", 500, "text/plain", "boom");
    add_fixed_route(served.http, "/garbage", 200, "application/json", "not json");
    add_fixed_route(served.http, "/no-reply", 200, "application/json", R"({"jsonrpc":"2.0","id":"x"})");
    add_fixed_route(
        served.http, "/a-message", 200, "application/json",
        R"({"jsonrpc":"2.0","id":"x","result":{"kind":"message","role":"agent","messageId":"m","parts":[]}})");
    const std::string base = "http://127.0.0.1:" + std::to_string(served.port);

    using Call = std::function<rt::Awaitable<void>(A2AClient&)>;
    // Wraps each call as a coroutine without a result, so that calls with different reply types
    // can share one list. Three calls against three routes make nine exchanges.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"get", [](A2AClient& c) -> rt::Awaitable<void> { co_await c.get_task(query("t")); }},
        {"cancel", [](A2AClient& c) -> rt::Awaitable<void> { co_await c.cancel_task(task_id_params("t")); }},
        {"resubscribe",
         [](A2AClient& c) -> rt::Awaitable<void> {
           auto events = c.resubscribe(task_id_params("t"));
           // resubscribe hands back a stream without being awaited, so the exchange and its
           // failure show up while the stream is read.
           while (co_await events.next()) {
           }
         }},
    };
    struct Case {
      std::string path;
      const char* raised;
    };
    const std::vector<Case> cases = {
        {"/broken", "HttpStatusError"}, {"/garbage", "ValueError"}, {"/no-reply", "ValidationError"}};
    for (const auto& [name, call] : calls) {
      for (const Case& c : cases) {
        A2AClient client(base + c.path);
        // Stays "nothing" when the call returns normally, which then shows in the failure text as
        // the actual outcome.
        std::string raised = "nothing";
        try {
          co_await call(client);
        } catch (const rt::HttpStatusError&) {
          raised = "HttpStatusError";
        } catch (const rt::ValidationError&) {
          // Handlers are tried in the order written, so a validation error is recorded under its
          // own name before the more general ValueError is considered.
          raised = "ValidationError";
        } catch (const rt::ValueError&) {
          raised = "ValueError";
        }
        EXPECT_EQ(raised, c.raised) << name << " " << c.path;
      }
    }

    // A message where a task belongs is not a valid reply to tasks/get or tasks/cancel.
    A2AClient wrong(base + "/a-message");
    bool refused = false;
    try {
      co_await wrong.get_task(query("t"));
    } catch (const rt::ValidationError&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
  });
}

// The server has a card at the newer path alone. With no path given, the fetch has to get past a
// 404 at the old one; with the old path named, that 404 must reach the caller.
TEST(A2AClientCard, FallsBackToTheNewerWellKnownPathOnlyWhenTheOldOneIsNotFound) {
  rt::run([]() -> rt::Awaitable<bool> {
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    // Started before the route is added because the card's text contains the server's own address,
    // and the port is known only from here on.
    const std::uint16_t port = http.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string card = rt::dump_json(scripted_card(base + "/").to_value());
    http.route("GET", "/.well-known/agent-card.json",
               [card](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                 co_return rt::HttpResponse{200, "", {{"Content-Type", "application/json"}}, card};
               });
    AgentCard found = co_await fetch_agent_card(base + "/");
    EXPECT_EQ(found.name, "scripted");

    // A path that was asked for is the only one tried.
    bool raised = false;
    try {
      co_await fetch_agent_card(base, "/.well-known/agent.json");
    } catch (const rt::HttpStatusError& e) {
      // A failure with another status leaves raised false, so the test insists on the 404 of the
      // path that was named.
      raised = e.status() == 404;
    }
    EXPECT_TRUE(raised);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// Built in the statement that fetches its card, with the default options, as a caller writes it:
// GCC 12 once made those options a byte copy whose text pointed into this coroutine's frame.
TEST(A2AClientCard, AClientBuiltFromTheCardItAwaits) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(co_await fetch_agent_card(served.url));
    SendMessageResponse sent = co_await client.send_message(user_text("hello"));
    EXPECT_EQ(std::get<Task>(sent).status.state, TaskState::completed);
  });
}

// read_agent_card reports a failure in its result where fetch_agent_card throws: the stage that
// failed, the address, the HTTP status and the error itself.
TEST(A2AClientCard, ReadingSaysWhichAddressFailedAndWhy) {
  rt::run([]() -> rt::Awaitable<bool> {
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    const std::uint16_t port = http.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string card = rt::dump_json(scripted_card(base + "/").to_value());
    // Makes a handler that owns copies of its status and body, so each route below can be set up
    // in one line.
    auto answer = [](int status, std::string body) {
      return [status, body](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
        co_return rt::HttpResponse{status, "", {{"Content-Type", "application/json"}}, body};
      };
    };
    http.route("GET", "/new/.well-known/agent-card.json", answer(200, card));
    http.route("GET", "/text/.well-known/agent.json", answer(200, "not json"));
    http.route("GET", "/map/.well-known/agent.json", answer(200, R"({"name": "half a card"})"));
    http.route("GET", "/moved/.well-known/agent.json", answer(302, ""));
    http.route("GET", "/new-text/.well-known/agent-card.json", answer(200, "not json"));
    using F = AgentCardRead::Failure;
    struct Case {
      const char* path;
      F failure;
      const char* card_path;
      int status;
    };
    auto client = std::make_shared<rt::HttpClient>();
    // The trailing slashes of "/new//" are dropped before the well-known path is added, and the
    // old path's 404 leads on to the newer one. A 200 with an unusable body counts as a body
    // failure, whether it is not JSON or is JSON that makes no card.
    for (const Case& c : std::vector<Case>{
             {"/new//", F::none, "/new/.well-known/agent-card.json", 200},
             {"/text", F::body, "/text/.well-known/agent.json", 200},
             {"/map", F::body, "/map/.well-known/agent.json", 200},
             {"/moved", F::request, "/moved/.well-known/agent.json", 302},
             {"/none", F::request, "/none/.well-known/agent.json", 404},
             // The newer address failing too: the first failure is the one reported.
             {"/new-text", F::request, "/new-text/.well-known/agent.json", 404},
         }) {
      AgentCardRead read = co_await read_agent_card(client, base + c.path);
      EXPECT_EQ(read.failure, c.failure) << c.path;
      EXPECT_EQ(read.card_url, base + c.card_path) << c.path;
      EXPECT_EQ(read.status, c.status) << c.path;
      // With the next check, this makes card and error exclusive: a read that succeeded has the
      // card and no error, and a failed one has the error and no card.
      EXPECT_EQ(read.card.has_value(), c.failure == F::none) << c.path;
      EXPECT_EQ(read.error != nullptr, c.failure != F::none) << c.path;
    }
    // A redirect is not followed: the error says where it points, as any HTTP status error does.
    http.route("GET", "/gone/.well-known/agent.json", [](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
      co_return rt::HttpResponse{307, "", {{"Location", "/elsewhere/.well-known/agent.json"}}, ""};
    });
    for (const auto& [path, detail] : std::vector<std::pair<std::string, std::string>>{
             {"/gone", "307 Temporary Redirect' for url '" + base +
                           "/gone/.well-known/agent.json': it points to '/elsewhere/.well-known/agent.json'"},
             {"/moved", "302 Found' for url '" + base + "/moved/.well-known/agent.json': it names no Location"},
         }) {
      AgentCardRead read = co_await read_agent_card(client, base + path);
      // Both texts share the opening added here; the details differ in whether the reply carried a
      // Location header.
      EXPECT_EQ(rt::error_text(read.error), "Redirect response '" + detail) << path;
    }
    // Nothing is expected to listen on port 1, so no HTTP reply arrives: the failure is still one
    // of the request, and the status stays 0.
    AgentCardRead refused = co_await read_agent_card(client, "http://127.0.0.1:1");
    EXPECT_EQ(refused.failure, F::request);
    EXPECT_EQ(refused.status, 0);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST(A2AApplicationRoutes, ProtocolRoutesFirstSoAnAppendedCardRouteIsNeverReached) {
  rt::run([]() -> rt::Awaitable<bool> {
    auto handler = std::make_shared<DefaultRequestHandler>(std::make_shared<EchoAgent>(),
                                                           std::make_shared<InMemoryTaskStore>());
    rt::Routes routes = A2AApplication(scripted_card("http://127.0.0.1/"), handler).routes();
    EXPECT_EQ(routes.size(), 3u);
    // The size check above does not end the test, so this return keeps the indexing below within
    // the list.
    if (routes.size() != 3) co_return false;
    EXPECT_EQ(routes[0].pattern, "/.well-known/agent.json");
    EXPECT_EQ(routes[1].pattern, "/.well-known/agent-card.json");
    EXPECT_EQ(routes[2].method, "POST");
    // Same method and path as the first route but answering 500, so the fetch below would raise if
    // the later entry won.
    routes.add("GET", "/.well-known/agent.json",
               [](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                 co_return rt::HttpResponse{500, "", {}, "never"};
               });
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    routes.install(http);
    const std::uint16_t port = http.start();
    AgentCard card = co_await fetch_agent_card("http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(card.name, "scripted");
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// Takes the port of a server that has been shut down, so that a connection to it is refused, and
// expects an error kind of its own, apart from a bad status or an invalid reply.
TEST(A2AClientTasks, AServerThatIsGoneIsAConnectionError) {
  std::uint16_t port = 0;
  with_server([&](ServedAgent& served) -> rt::Awaitable<void> {
    port = served.port;
    co_return;
  });
  // The closure is a temporary that lasts until this full statement ends, so the coroutine can use
  // the captured port for as long as run is driving it.
  rt::run([&]() -> rt::Awaitable<bool> {
    A2AClient client("http://127.0.0.1:" + std::to_string(port) + "/");
    bool raised = false;
    try {
      co_await client.get_task(query("t"));
    } catch (const rt::ConnectionError&) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    co_return true;
  }());
}

}  // namespace
