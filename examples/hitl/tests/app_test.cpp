// The demo's approval API over loopback: runs, decisions, refusals, the notifier and the server
// context.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "examples/hitl/tests/demo_support.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"

namespace {

using namespace hitl_test;
using ornil_agents::agent::hitl::ApprovalRequestPtr;

// Drives the approval demo through its loopback HTTP API, with scripted model replies deciding
// what the agent does. Where a tool call needs approval, a test spawns the POST to /agent/run as a
// task, because that POST is answered only when the run ends. It then takes the announced request
// from the context's queue, posts to /hitl/decision or lets the deadline pass, and finally awaits
// the task. Model replies have to be pushed before run_demo in the order the run will use them,
// and what the model was sent is read back after run_demo returns.
class ApprovalDemoApp : public DemoTest {
 protected:
  // The next approval request the API announces, within a few seconds.
  static rt::Awaitable<demo::AnnouncedRequest> announcement(Demo& demo) {
    // Receiving takes the announcement out of the queue, so successive calls give successive
    // requests. The 5 second bound keeps a run that never asks for approval from hanging the test.
    std::optional<demo::AnnouncedRequest> announced =
        co_await rt::wait_for(demo.context.pending_queue->receive(), 5);
    co_return *announced;
  }
  // Goes through announcement(), so it uses up a queue entry as well: call one or the other per
  // request, not both.
  static rt::Awaitable<ApprovalRequestPtr> announced(Demo& demo) {
    co_return (co_await announcement(demo)).request;
  }
  static rt::Value error_of(const rt::HttpResponse& response) {
    return rt::parse_json(response.body).get("error");
  }
  // The outer double quotes belong to the expected text and are not JSON's own, since error_of has
  // already parsed the body. For id x the error reads "No pending approval request with id 'x'",
  // quotes included.
  static std::string quoted_missing(const std::string& id) {
    return "\"No pending approval request with id '" + id + "'\"";
  }
};

TEST_F(ApprovalDemoApp, ARunAnswersItsOutputAndStateAnEmptyBodyRunsTheEmptyQuery) {
  model->push(ScriptedReply::text("Nothing to do."));
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    rt::HttpResponse response = co_await post_json(demo.context, "/agent/run", "{}");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
    rt::Value reply = rt::parse_json(response.body);
    // The keys are compared as a vector, so their order in the reply is checked too.
    EXPECT_EQ(reply.as_map().keys(), (std::vector<std::string>{"output", "state"}));
    EXPECT_EQ(reply.get("output"), rt::Value("Nothing to do."));
    EXPECT_TRUE(reply.get("state").is_text());
    EXPECT_NE(reply.get("state").as_text().find("'messages'"), std::string::npos) << "the state's repr";
  });
  // The body {} had no message field, yet the run is not refused: the last message the model gets
  // is a user message with empty text.
  const rt::List& messages = model->requests().at(0).body.get("messages").as_list();
  EXPECT_EQ(messages.back().get("role"), rt::Value("user"));
  EXPECT_EQ(messages.back().get("content"), rt::Value(""));
}

// A pending decision refused in every way the API refuses it stays pending: a right decision still
// releases the run, which then runs the tool; deciding it again finds nothing.
TEST_F(ApprovalDemoApp, RefusedDecisionsChangeNothingAndARightOneReleasesTheRun) {
  // The first reply makes the agent call the gated tool and so raises the request; the second is
  // used up only after the decision, when the model is sent the tool's result.
  model->push(ScriptedReply::tool_call("call_validate", "validate_candidate", kValidateJane));
  model->push(ScriptedReply::text("Validated."));
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    rt::Task<rt::HttpResponse> run =
        rt::spawn(post_json(demo.context, "/agent/run", R"({"message": "Validate Jane"})"));
    const ApprovalRequestPtr request = co_await announced(demo);
    EXPECT_EQ(request->tool_name, "validate_candidate");
    const std::string id = request->request_id;
    // Starts at 2 characters and grows by 2, so the loop stops at exactly 102400 characters
    // holding 51200 zeros. That is far below the 16 MiB body limit tested further down, so the 413
    // comes from the size of the parsed values, not of the text.
    std::string numbers = "[0";  // about 100 KB of values that take 24 times their text
    while (numbers.size() < 100 * 1024) numbers += ",0";
    struct Case {
      const char* name;
      std::string body;
      int status;
      std::string error;  // the whole "error" text, or empty to check only the status
    };
    // The rows about an unsupported decision or a wrong operator_input carry the id that is really
    // pending, so an unknown id cannot be what refuses them. An unsupported decision is quoted
    // back in the error, even when it is empty.
    const std::vector<Case> cases = {
        {"unknown id", decision_json("no-such-id", "approved"), 404, quoted_missing("no-such-id")},
        {"maybe", decision_json(id, "maybe"), 400,
         "Unsupported decision 'maybe' for pending request resolution"},
        {"empty", decision_json(id, ""), 400, "Unsupported decision '' for pending request resolution"},
        {"pending", decision_json(id, "pending"), 400,
         "Unsupported decision 'pending' for pending request resolution"},
        {"timeout_skip", decision_json(id, "timeout_skip"), 400,
         "Unsupported decision 'timeout_skip' for pending request resolution"},
        {"not JSON", "{\"request_id\": ", 400, ""},
        {"not an object", "[\"approved\"]", 400, "the body must be a JSON object, got list"},
        {"no request_id", R"({"decision": "approved"})", 400,
         "decision request is missing the field 'request_id'"},
        {"request_id not text", R"({"request_id": 7, "decision": "approved"})", 400, ""},
        {"no decision", "{\"request_id\": \"" + id + "\"}", 400,
         "decision request is missing the field 'decision'"},
        {"decision not text", "{\"request_id\": \"" + id + "\", \"decision\": true}", 400, ""},
        {"operator_input not text",
         "{\"request_id\": \"" + id + "\", \"decision\": \"approved\", \"operator_input\": 1}", 400, ""},
        {"values taking more memory than a body of its size may",
         "{\"request_id\": \"" + id + "\", \"decision\": \"approved\", \"operator_input\": " + numbers + "}",
         413, ""},
    };
    for (const Case& c : cases) {
      rt::HttpResponse response = co_await post_json(demo.context, "/hitl/decision", c.body);
      EXPECT_EQ(response.status, c.status) << c.name;
      // Checked for each row, including those without an expected text: a refusal has to carry a
      // readable "error" whatever its status.
      EXPECT_TRUE(error_of(response).is_text()) << c.name << ": " << response.body;
      if (!c.error.empty()) {
        EXPECT_EQ(error_of(response), rt::Value(c.error)) << c.name;
      }
    }
    // After thirteen refusals the run must still be waiting on its one request; otherwise the
    // approval below would have nothing to release.
    EXPECT_FALSE(run.done());
    EXPECT_EQ(demo.agent->hitl_manager()->list_pending_requests().size(), 1u);

    // Surrounding spaces and capitals are accepted: "  APPROVED " counts as "approved", while
    // "maybe" above stays refused.
    rt::HttpResponse approved =
        co_await post_json(demo.context, "/hitl/decision", decision_json(id, "  APPROVED ", "ok"));
    EXPECT_EQ(approved.status, 200);
    EXPECT_EQ(rt::parse_json(approved.body), rt::Value::map({{"status", "ok"}}));
    // The first decision took the request off the pending list, so a later and different one
    // cannot overturn it and gets the same 404 as an id that never existed.
    rt::HttpResponse again =
        co_await post_json(demo.context, "/hitl/decision", decision_json(id, "rejected"));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(error_of(again), rt::Value(quoted_missing(id)));
    rt::HttpResponse done = co_await rt::wait_for(run.wait(), 5);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(rt::parse_json(done.body).get("output"), rt::Value("Validated."));
  });
  // The first model request ends with the user's message and the second with the tool's result, so
  // exactly one entry shows that the approved tool ran once and its answer reached the model.
  EXPECT_EQ(
      tool_results_seen(),
      std::vector<std::string>{"Candidate Jane Doe evaluated for Senior Backend Engineer. Final assessment "
                               "score: 87. Strong performance in system design and coding exercises. ATS "
                               "recommendation: move forward."});
}

// Each request is announced with the thread of the run that raised it, and with the decision the
// API then accepts for it, whoever posts it.
TEST_F(ApprovalDemoApp, RequestsAreAnnouncedWithTheirRunsThreadAndTheDecisionAccepted) {
  // Four replies serve two runs, two each. They cannot mix because the second run is spawned only
  // after the first has been awaited to its end.
  model->push(ScriptedReply::tool_call("call_validate", "validate_candidate", kValidateJane));
  model->push(ScriptedReply::text("Rejected."));
  model->push(ScriptedReply::tool_call("call_validate", "validate_candidate", kValidateJane));
  model->push(ScriptedReply::text("Validated."));
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    rt::Task<rt::HttpResponse> run = rt::spawn(
        post_json(demo.context, "/agent/run", R"({"message": "Validate Jane", "thread_id": "t-own"})"));
    // Uses announcement() rather than announced() because the thread and the decision state are
    // checked here, not just the request.
    const demo::AnnouncedRequest own = co_await announcement(demo);
    EXPECT_EQ(own.thread_id, "t-own");
    EXPECT_FALSE(own.decided->accepted.is_set());
    const std::string id = own.request->request_id;
    EXPECT_EQ((co_await post_json(demo.context, "/hitl/decision", decision_json(id, "maybe"))).status, 400);
    EXPECT_FALSE(own.decided->accepted.is_set()) << "a refused decision is none";
    EXPECT_EQ((co_await post_json(demo.context, "/hitl/decision", decision_json(id, " Rejected "))).status,
              200);
    // The test's copy of the announcement shares its decided state with the API, so the change
    // shows here without another receive. Nothing is awaited between the 200 and this check: the
    // state must be set by the time the answer arrives.
    EXPECT_TRUE(own.decided->accepted.is_set());
    // The normalised word is what gets recorded: " Rejected " was posted, "rejected" is kept.
    EXPECT_EQ(own.decided->decision, "rejected");
    EXPECT_EQ((co_await rt::wait_for(run.wait(), 5)).status, 200);

    // The first run has finished, so its task can be replaced. This body has no thread_id, and the
    // announcement must then carry an empty one rather than an invented name.
    run = rt::spawn(post_json(demo.context, "/agent/run", R"({"message": "Validate Jane"})"));
    const demo::AnnouncedRequest unnamed = co_await announcement(demo);
    EXPECT_EQ(unnamed.thread_id, "");
    const std::string other = unnamed.request->request_id;
    EXPECT_EQ((co_await post_json(demo.context, "/hitl/decision", decision_json(other, "approved"))).status,
              200);
    EXPECT_EQ(unnamed.decided->decision, "approved");
    EXPECT_EQ((co_await rt::wait_for(run.wait(), 5)).status, 200);
  });
}

TEST_F(ApprovalDemoApp, RequestsOfTheWrongKindAreRefusedBeforeTheirBodyIsRead) {
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    // Headers are given per row because post_json would add a JSON content type, which is the very
    // thing some rows leave out or change.
    struct Case {
      const char* name;
      const char* path;
      rt::Headers headers;
      std::string body;
      int status;
    };
    const std::vector<Case> cases = {
        {"text/plain run", "/agent/run", rt::Headers{{"Content-Type", "text/plain"}}, R"({"message": "hi"})",
         415},
        {"no content type", "/agent/run", rt::Headers{}, R"({"message": "hi"})", 415},
        {"text/plain decision", "/hitl/decision", rt::Headers{{"Content-Type", "text/plain;charset=UTF-8"}},
         decision_json("x", "approved"), 415},
        {"a foreign page", "/agent/run",
         rt::Headers{{"Content-Type", "application/json"}, {"Origin", "https://attacker.example"}},
         R"({"message": "hi"})", 403},
        {"a page named like loopback", "/hitl/decision",
         rt::Headers{{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1.attacker.example"}},
         decision_json("x", "approved"), 403},
        {"run body not JSON", "/agent/run", rt::Headers{{"Content-Type", "application/json"}}, "hello", 400},
        {"message not text", "/agent/run", rt::Headers{{"Content-Type", "application/json"}},
         R"({"message": ["hi"]})", 400},
        {"thread_id not text", "/agent/run", rt::Headers{{"Content-Type", "application/json"}},
         R"({"message": "hi", "thread_id": 7})", 400},
        {"run body not an object", "/agent/run", rt::Headers{{"Content-Type", "application/json"}}, "\"hi\"",
         400},
        {"another path", "/agent/runs", rt::Headers{{"Content-Type", "application/json"}}, "{}", 404},
        {"over 16 MiB", "/hitl/decision", rt::Headers{{"Content-Type", "application/json"}},
         std::string(16 * 1024 * 1024 + 1, ' '), 413},
    };
    for (const Case& c : cases) {
      int status = 0;
      try {
        // Only a connection error is turned into a status; any other exception fails the test. A
        // dropped connection in a row that does not expect 413 still shows up, since 413 then
        // differs from the expected status.
        status = (co_await post(demo.context, c.path, c.body, c.headers)).status;
      } catch (const rt::ConnectionError&) {
        status = 413;  // the server may close before the whole oversized body is sent
      }
      EXPECT_EQ(status, c.status) << c.name;
    }
    for (const char* path : {"/agent/run", "/hitl/decision"}) {
      // Built by hand because the post helpers fix the method to POST. A known path with the wrong
      // method gives 405 and names the allowed one, unlike the unknown path above, which gives
      // 404.
      rt::HttpRequest get("GET", "http://127.0.0.1:" + std::to_string(demo.context.port) + path);
      rt::HttpResponse response = co_await demo.context.http_client->request(std::move(get));
      EXPECT_EQ(response.status, 405) << path;
      EXPECT_EQ(response.headers.get("Allow"), "POST") << path;
    }
    // A loopback page may call, as local programs do.
    rt::Headers local{{"Content-Type", "application/json"}, {"Origin", "http://localhost:3000"}};
    // The expected 404 shows that the call got past the content type and origin checks as far as
    // the lookup, where the id "x" is not pending. A 403 here would mean local pages are shut out.
    EXPECT_EQ((co_await post(demo.context, "/hitl/decision", decision_json("x", "approved"), local)).status,
              404);
  });
  EXPECT_TRUE(model->requests().empty()) << "no refused run reached the model";
}

TEST_F(ApprovalDemoApp, ALateDecisionFindsTheRequestGoneAndTheToolNotRun) {
  model->push(ScriptedReply::tool_call("call_validate", "validate_candidate", kValidateJane));
  model->push(ScriptedReply::text("Left pending."));
  // The validation deadline is cut to 0.2 seconds and nobody decides, so the run has to end
  // through its time-out and go on to the second scripted reply.
  run_demo(offline(0.2), [&](Demo& demo) -> rt::Awaitable<void> {
    rt::Task<rt::HttpResponse> run =
        rt::spawn(post_json(demo.context, "/agent/run", R"({"message": "Validate"})"));
    // The id is kept from the announcement, because once the time-out has passed the request is no
    // longer pending and could not be listed.
    const ApprovalRequestPtr request = co_await announced(demo);
    rt::HttpResponse done = co_await rt::wait_for(run.wait(), 5);  // the run goes on after its time-out
    EXPECT_EQ(rt::parse_json(done.body).get("output"), rt::Value("Left pending."));
    rt::HttpResponse late =
        co_await post_json(demo.context, "/hitl/decision", decision_json(request->request_id, "approved"));
    EXPECT_EQ(late.status, 404);
    EXPECT_EQ(error_of(late), rt::Value(quoted_missing(request->request_id)));
  });
  // A fatal check, since the next line reads element 0. The one result is the time-out notice the
  // model gets in place of the validation text.
  ASSERT_EQ(tool_results_seen().size(), 1u);
  EXPECT_NE(tool_results_seen()[0].find("timed out waiting for human approval"), std::string::npos);
}

TEST_F(ApprovalDemoApp, AFailedRunIsAnsweredWithItsError) {
  // The model server's own status is not passed on: its 400 comes back from the API as a 500, with
  // the refusal's text inside the error.
  model->push(ScriptedReply::error(400, "the model refuses"));
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    rt::HttpResponse response = co_await post_json(demo.context, "/agent/run", R"({"message": "hi"})");
    EXPECT_EQ(response.status, 500);
    const std::string error = error_of(response).str();
    // rfind with position 0 tests for a prefix. The cause is looked for separately, so whatever
    // text stands between the two may change without breaking the test.
    EXPECT_EQ(error.rfind("Agent 'HITL Demo Agent': Graph execution failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("the model refuses"), std::string::npos) << error;
  });
}

// Whatever thread announces a request, it reaches the queue on the app's loop, on a later turn.
TEST_F(ApprovalDemoApp, TheNotifierPostsEachRequestToTheAppsLoop) {
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    // The notifier is called directly, without a run, so no model reply is needed.
    const auto notify = demo.agent->hitl_manager()->_prompt_handler->_notify;
    auto on_loop =
        std::make_shared<ornil_agents::schema::ApprovalRequest>("on-loop", "validate_candidate", "{}");
    notify(on_loop);
    // This cannot race: the coroutine has not suspended since the call, so work posted to the loop
    // has had no chance to run. A notifier that pushed straight into the queue would fail here.
    EXPECT_TRUE(demo.context.pending_queue->empty()) << "not during the call";
    auto elsewhere =
        std::make_shared<ornil_agents::schema::ApprovalRequest>("elsewhere", "send_candidate_email", "{}");
    // Joining blocks the loop's thread, so the notifier must return without waiting for the loop;
    // one that waited for delivery would deadlock here.
    std::thread other([&] { notify(elsewhere); });
    other.join();
    // A set, because the test does not fix which of the two requests arrives first.
    std::set<std::string> arrived;
    arrived.insert((co_await announced(demo))->request_id);
    arrived.insert((co_await announced(demo))->request_id);
    EXPECT_EQ(arrived, (std::set<std::string>{"on-loop", "elsewhere"}));
  });
}

TEST_F(ApprovalDemoApp, TheServerContextBindsAtOnceAndStopsWhenLeft) {
  run_demo(offline(), [&](Demo& demo) -> rt::Awaitable<void> {
    // The port is taken by the demo's own server: a second one fails entering, naming the address.
    demo::_ServerContext taken(rt::Routes(), "127.0.0.1", demo.context.port);
    std::string error;
    try {
      // The bind error has to come out of enter() itself and not later from a background task, so
      // the caller learns of it before any request is sent.
      co_await taken.enter();
    } catch (const rt::ConnectionError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(demo.context.port)), std::string::npos) << error;

    // Port 0 lets the system choose a free port, so the number is known only from port() after
    // enter().
    demo::_ServerContext other(rt::Routes(), "127.0.0.1", 0);
    co_await other.enter();
    const std::uint16_t port = other.port();
    EXPECT_NE(port, 0);
    const std::shared_ptr<rt::HttpClient> client = demo_client();
    rt::HttpRequest probe("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
    // With no routes a 404 is the expected answer, and it proves that the server is listening
    // before the context is left.
    EXPECT_EQ((co_await client->request(probe)).status, 404);
    co_await other.exit();
    // Drops the kept-alive connection, so the next request has to open a new one and really tests
    // whether the port still listens.
    client->close_idle();
    bool refused = false;
    try {
      co_await client->request(std::move(probe));
    } catch (const rt::ConnectionError&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << "nothing listens once the context is left";
  });
}

}  // namespace
