// A served agent holds at most max_concurrent_runs runs at once. A message past them waits for a
// place, in a queue of at most max_queued_runs for at most run_queue_timeout; past either it is
// refused with 503, Retry-After and a JSON-RPC error that names the bound. The card, tasks/get,
// tasks/resubscribe and tasks/cancel start no run and never wait behind them.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "tests/platform_a2a/served_agent.hpp"
#include "tests/platform_a2a/test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;

// Waits until `ready` holds: the handler's own bookkeeping, which no event of its own tells.
// Bounded, so that a server that never gets there fails the test rather than holding it.
rt::Awaitable<void> server_reaches(const std::function<bool()>& ready) {
  for (int turn = 0; !ready(); ++turn) {
    if (turn == 30000) throw rt::RuntimeError("the server never got there");
    co_await rt::sleep(0.001);
  }
}

std::string message(std::string_view method, std::string_view text, std::string_view task_id) {
  return jsonrpc_request(method, R"({"message":{"role":"user","messageId":"m","taskId":")" +
                                     std::string(task_id) + R"(","parts":[{"kind":"text","text":")" +
                                     std::string(text) + R"("}]}})");
}

rt::Awaitable<rt::HttpResponse> post(std::string url, std::string body) {
  rt::HttpClient client;
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  co_return co_await client.request(
      rt::HttpRequest("POST", std::move(url), std::move(headers), std::move(body)));
}

rt::Value result_of(const rt::HttpResponse& response) { return rt::parse_json(response.body).get("result"); }

std::string state_of(const rt::HttpResponse& response) {
  return result_of(response).get("status").get("state").as_text();
}

// A refusal as a client sees it: 503 with Retry-After, and the JSON-RPC error's message.
std::string refusal_text(const rt::HttpResponse& response) {
  EXPECT_EQ(response.status, 503) << response.body;
  EXPECT_EQ(response.headers.get("Retry-After").value_or(""), "5");
  EXPECT_EQ(response.headers.get("Content-Type").value_or(""), "application/json");
  const rt::Value error = rt::parse_json(response.body).get("error");
  EXPECT_EQ(error.get("code"), rt::Value(-32603)) << response.body;
  return error.get("message").str();
}

TEST(A2AServerLoad, RunsPastTheBoundWaitTheirTurnAndPastTheQueueAreRefused) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
  DefaultRequestHandlerOptions bounds;
  bounds.max_concurrent_runs = 1;
  bounds.max_queued_runs = 1;
  with_server(
      [&](ServedAgent& served) -> rt::Awaitable<void> {
        // The one place is taken by t-1's run, whose client leaves: the run goes on, and keeps it.
        rt::Task<rt::HttpResponse> first =
            rt::spawn(post(served.url, message("message/stream", "gate", "t-1")));
        co_await server_reaches([&] { return served.agent->waiting_at_gate == 1; });
        first.cancel();
        co_await server_reaches([&] { return served.http.open_connections() == 0; });
        rt::Task<rt::HttpResponse> second =
            rt::spawn(post(served.url, message("message/send", "gate", "t-2")));
        co_await server_reaches([&] { return served.handler->queued_runs() == 1; });
        EXPECT_EQ(served.handler->active_runs(), 1u);

        // With the queue full, a message is refused at once, a send and a stream alike, and
        // starts no task.
        for (const char* method : {"message/send", "message/stream"}) {
          SCOPED_TRACE(method);
          const rt::HttpResponse refused = co_await post(served.url, message(method, "hello", "t-3"));
          EXPECT_EQ(
              refusal_text(refused),
              "The server is busy: max_concurrent_runs (1) runs are going and max_queued_runs (1) messages "
              "wait for a place; try again later");
        }
        const rt::HttpResponse unknown =
            co_await post(served.url, jsonrpc_request("tasks/get", R"({"id":"t-3"})"));
        EXPECT_EQ(rt::parse_json(unknown.body).get("error").get("code"), rt::Value(-32001));

        // Meanwhile the card, tasks/get and tasks/resubscribe answer at once.
        rt::HttpClient client;
        const rt::HttpResponse card =
            co_await client.request(rt::HttpRequest("GET", served.url + ".well-known/agent.json"));
        EXPECT_EQ(card.status, 200);
        const rt::HttpResponse got =
            co_await post(served.url, jsonrpc_request("tasks/get", R"({"id":"t-1"})"));
        EXPECT_EQ(state_of(got), "working");
        A2AClient a2a_client(served.url);
        TaskIdParams t1;
        t1.id = "t-1";
        auto resubscribed = a2a_client.resubscribe(t1);
        auto opening = co_await resubscribed.next();
        CO_ASSERT_TRUE(opening.has_value());
        EXPECT_EQ(std::get<Task>(std::get<Event>(*opening)).id, "t-1");

        // So does tasks/cancel, and the run it ends gives its place to the message that waited.
        const rt::HttpResponse canceled =
            co_await post(served.url, jsonrpc_request("tasks/cancel", R"({"id":"t-1"})"));
        EXPECT_EQ(state_of(canceled), "canceled");
        co_await server_reaches([&] { return served.agent->waiting_at_gate == 2; });
        EXPECT_EQ(served.handler->queued_runs(), 0u);
        served.agent->gate.set();
        const rt::HttpResponse answered = co_await second.wait();
        EXPECT_EQ(state_of(answered), "completed");
        EXPECT_EQ(result_of(answered).get("id"), rt::Value("t-2"));
        EXPECT_EQ(served.agent->most_running, 1);
      },
      {}, bounds);
  // Said once for the refusals of one busy spell.
  const auto warnings = logs.messages(rt::logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Refusing messages while the server is busy: max_concurrent_runs (1)"),
            std::string::npos)
      << warnings[0];
}

TEST(A2AServerLoad, AMessageWaitsForAPlaceAtMostRunQueueTimeoutAndNotAtAllWithoutAQueue) {
  struct Case {
    std::size_t max_queued_runs;
    std::chrono::milliseconds run_queue_timeout;
    std::string refusal;
  };
  for (const Case& c : {
           Case{0, std::chrono::minutes(10),
                "The server is busy: max_concurrent_runs (1) runs are going and max_queued_runs (0) messages "
                "wait "
                "for a place; try again later"},
           Case{4, std::chrono::milliseconds(100),
                "The server is busy: no place among its max_concurrent_runs (1) runs came free within "
                "run_queue_timeout (0.1 s); try again later"},
       }) {
    SCOPED_TRACE(c.refusal);
    ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
    DefaultRequestHandlerOptions bounds;
    bounds.max_concurrent_runs = 1;
    bounds.max_queued_runs = c.max_queued_runs;
    bounds.run_queue_timeout = c.run_queue_timeout;
    with_server(
        [&](ServedAgent& served) -> rt::Awaitable<void> {
          rt::Task<rt::HttpResponse> first =
              rt::spawn(post(served.url, message("message/send", "gate", "t-1")));
          co_await server_reaches([&] { return served.agent->waiting_at_gate == 1; });
          const rt::HttpResponse refused = co_await post(served.url, message("message/send", "hello", "t-2"));
          EXPECT_EQ(refusal_text(refused), c.refusal);
          EXPECT_EQ(served.handler->queued_runs(), 0u);
          served.agent->gate.set();
          EXPECT_EQ(state_of(co_await first.wait()), "completed");
          // The place freed, the next message runs at once.
          EXPECT_EQ(state_of(co_await post(served.url, message("message/send", "hello", "t-3"))),
                    "completed");
        },
        {}, bounds);
  }
}

// The honest heavy client: many messages at once, far more than the runs held at once, all
// answered in turn, none refused.
TEST(A2AServerLoad, ManyMessagesAtOnceAreAllServedInTurn) {
  DefaultRequestHandlerOptions bounds;
  bounds.max_concurrent_runs = 3;
  with_server(
      [&](ServedAgent& served) -> rt::Awaitable<void> {
        served.agent->open_gate_when_waiting = 3;  // the first three run together, then all go on
        std::vector<rt::Task<rt::HttpResponse>> asked;
        for (int i = 0; i < 40; ++i)
          asked.push_back(rt::spawn(post(served.url, message(i % 2 ? "message/send" : "message/stream",
                                                             "gate", "t-" + std::to_string(i)))));
        for (rt::Task<rt::HttpResponse>& one : asked) {
          const rt::HttpResponse response = co_await one.wait();
          EXPECT_EQ(response.status, 200);
          EXPECT_NE(response.body.find("\"completed\""), std::string::npos) << response.body;
        }
        EXPECT_EQ(served.agent->most_running, 3);
        EXPECT_EQ(served.handler->active_runs(), 0u);
      },
      {}, bounds);
}

}  // namespace
