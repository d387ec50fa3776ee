// The agent-kit agent served over A2A: published with to_a2a on loopback, its kit models on the
// Google format fake, driven by our A2A client; and the executor's handling of items the agent
// never yields itself, through an agent whose status stream is scripted.
#include <gtest/gtest.h>

#include "ornil_agents/a2a/server/google_adk_executor.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "tests/agents/google_adk_support.hpp"
#include "tests/agents/react_a2a_server.hpp"

namespace {

using namespace google_adk_test;
using executor_test::finals;
using executor_test::joined;
using executor_test::PublishedAgent;
using executor_test::send_params;
using executor_test::ServedExecutor;
using executor_test::summary;
namespace pa = ornil::a2a;
using ornil_agents::a2a::server::GoogleADKExecutor;

// What one streamed task delivered, as printable summaries and as the events themselves. Error
// replies appear only in the summaries, so the two lists can differ in length and must not be
// matched by index.
struct AdkStreamedTask {
  std::vector<std::string> events;
  std::vector<pa::Event> raw;
};

// Streams one query to its end and collects the replies. The query and metadata are taken by value
// so that the coroutine frame owns them across suspensions; the client is a reference and must
// outlive the call.
rt::Awaitable<AdkStreamedTask> stream_adk_task(
    pa::A2AClient& client, std::string query, rt::Map metadata = {},
    std::function<rt::Awaitable<void>(const pa::Event&)> on_event = nullptr) {
  AdkStreamedTask out;
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
      client.send_message_streaming(send_params(std::vector<std::string>(1, query), std::move(metadata)));
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
    // A protocol error does not stop the collecting. It becomes an "error ..." line, so a failed
    // comparison prints it.
    if (const auto* error = std::get_if<pa::JsonRpcErrorResponse>(&*reply)) {
      out.events.push_back("error " + error->to_value().repr());
      continue;
    }
    const pa::Event& event = std::get<pa::Event>(*reply);
    out.events.push_back(summary(event));
    out.raw.push_back(event);
    // The hook is awaited before the next reply is read, which lets a test act on the server while
    // the task is still running.
    if (on_event) co_await on_event(event);
  }
  co_return out;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GoogleADKServedTest : public GoogleADKTest {
 protected:
  // Serves the agent and streams one task of `query` to its end.
  AdkStreamedTask served(
      const std::shared_ptr<GoogleADKAgent>& agent, const std::string& query,
      std::function<rt::Awaitable<void>(pa::A2AClient&, const pa::Event&)> on_event = nullptr) {
    // The references captured here stay valid because rt::run blocks until the whole exchange is
    // over.
    return rt::run([&]() -> rt::Awaitable<AdkStreamedTask> {
      PublishedAgent published(agent);
      std::function<rt::Awaitable<void>(const pa::Event&)> hook;
      // Binds the published client, which exists only inside this coroutine, so that the caller's
      // hook can send further requests to the same server. Without a hook the function stays empty
      // and is skipped.
      if (on_event) hook = [&](const pa::Event& event) { return on_event(published.client, event); };
      AdkStreamedTask task = co_await stream_adk_task(published.client, query, {}, hook);
      // The server is stopped while the loop still runs and before published is destroyed at the
      // end of this scope.
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return task;
    }());
  }
};

TEST_F(GoogleADKServedTest, AQuestionBecomesToolStatusesTheAnswerAndOneFinalCompletedLast) {
  script(kAdkWeatherScript);
  const AdkStreamedTask task =
      served(make_agent(rt::Value::list({rt::Value(weather_function())})), "weather in Paris?");
  EXPECT_TRUE(contains_line(task.events, "status working: Processing with tools: get_weather"))
      << joined(task.events);
  EXPECT_TRUE(contains_line(task.events, "artifact final_response append=0 last=1: It is sunny in Paris."))
      << joined(task.events);
  // Counting the final events and looking at the last one together show that there is one final
  // status and that nothing follows it.
  EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
  EXPECT_EQ(task.events.back().rfind("status completed final", 0), 0u) << joined(task.events);
}

TEST_F(GoogleADKServedTest, ACredentialRequestEndsTheTaskWithOneFinalAuthRequiredNamingTheAddress) {
  script(kAdkWeatherScript);
  auto guarded = city_function(
      "get_weather", [](rt::Map, std::shared_ptr<adk::ToolContext> context) -> rt::Awaitable<rt::Value> {
        // The address sits two levels down in the request, under exchanged_auth_credential and
        // oauth2, and has to reappear in the text of the closing status.
        context->request_credential(rt::parse_json(
            R"({"exchanged_auth_credential": {"oauth2": {"auth_uri": "https://auth.example.com/o"}}})"));
        // The tool itself returns normally. It is the credential request that ends the task, so
        // this "pending" result must not lead to a completed status.
        co_return rt::make_map({{"status", "pending"}});
      });
  const AdkStreamedTask task = served(make_agent(rt::Value::list({rt::Value(guarded)})), "weather in Paris?");
  EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
  EXPECT_EQ(
      task.events.back(),
      "status auth-required final: Authentication required to proceed. Visit https://auth.example.com/o")
      << joined(task.events);
}

TEST_F(GoogleADKServedTest, AModelFailureEndsTheTaskWithOneFinalFailed) {
  // The model fails on its first call, so the task has to end as failed without any answer to
  // send.
  script(R"({"rules": [{"reply": {"status": 500, "error": "the model is down"}}]})");
  const AdkStreamedTask task = served(make_agent(), "hello");
  EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
  const std::string& last = task.events.back();
  // The fixed prefix must open the message, while the model's own error may stand anywhere after
  // it.
  EXPECT_EQ(last.rfind("status failed final: Error in A2A streaming: ", 0), 0u) << joined(task.events);
  EXPECT_NE(last.find("the model is down"), std::string::npos) << last;
}

TEST_F(GoogleADKServedTest, TasksCancelMidRunEndsTheStreamWithOneFinalCanceled) {
  script(kAdkWeatherScript);
  // The test never sets this event, so the tool can only be ended by the cancellation. The lambda
  // holds a shared pointer to it, which keeps it alive as long as the tool.
  auto release = std::make_shared<rt::Event>();
  auto waiting = city_function(
      "get_weather", [release](rt::Map, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
        co_await release->wait();
        co_return rt::Value("late");
      });
  const AdkStreamedTask task =
      served(make_agent(rt::Value::list({rt::Value(waiting)})), "weather in Paris?",
             [](pa::A2AClient& client, const pa::Event& event) -> rt::Awaitable<void> {
               // The cancel is sent at the status that announces the tool, when the run is under
               // way and cannot finish by itself. Other events pass through untouched.
               if (summary(event) != "status working: Processing with tools: get_weather") co_return;
               pa::TaskIdParams cancel;
               // The summary matched a status line, so the event holds a TaskStatusUpdateEvent and
               // this std::get cannot throw.
               cancel.id = std::get<pa::TaskStatusUpdateEvent>(event).task_id;
               pa::CancelTaskResponse canceled = co_await client.cancel_task(cancel);
               // The reply to the cancel request must already show the stored task as canceled;
               // the stream's own final event is checked separately after the run.
               const pa::Task* stored = std::get_if<pa::Task>(&canceled);
               EXPECT_TRUE(stored && stored->status.state == pa::TaskState::canceled);
             });
  EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
  EXPECT_EQ(task.events.back().rfind("status canceled final", 0), 0u) << joined(task.events);
  // The log line names the session by the task's id, since the executor uses that id as the
  // agent's thread.
  EXPECT_TRUE(has_line(logs.messages(rt::logging::WARNING),
                       "A2A stream canceled for session " +
                           std::get<pa::TaskStatusUpdateEvent>(task.raw.back()).task_id + "."));
}

// An agent whose status stream yields the given items, recording what the executor passed.
class ScriptedStatusAgent : public GoogleADKAgent {
 public:
  ScriptedStatusAgent(std::vector<rt::Map> items)
      : GoogleADKAgent(GoogleADKAgentOptions{.name = "scripted", .instruction = "i", .model = "gemini-test"}),
        items(std::move(items)) {}

  // This is a plain function and no coroutine, so the arguments are recorded at the call, even if
  // the stream it returns is never read.
  rt::AsyncStream<rt::Map> arun_a2a_stream(std::string query, rt::Value configurable,
                                           rt::Map kwargs) override {
    queries.push_back(query);
    configurables.push_back(configurable);
    options.push_back(kwargs);
    return yield_items(items);
  }

  // Static and given its own copy of the items, so the generator refers to nothing in the agent
  // and may move each item out.
  static rt::AsyncStream<rt::Map> yield_items(std::vector<rt::Map> items) {
    for (rt::Map& item : items) co_yield std::move(item);
  }

  std::vector<rt::Map> items;
  std::vector<std::string> queries;
  std::vector<rt::Value> configurables;
  std::vector<rt::Map> options;
};

rt::Map item(std::string status, rt::Value content) {
  return rt::Map{{"status", status}, {"content", content}};
}

TEST_F(GoogleADKServedTest, ItemsBecomeUpdatesAndEveryTaskEndsWithOneFinalStatus) {
  const std::string fallback = ornil_agents::agent::DEFAULT_AUTH_URL;
  const rt::Value auth = rt::make_map({{"message", "Log in."}, {"auth_url", "https://a.example.com"}});
  // An auth_required item closes the task, so the "completed" item after it is not read. A missing
  // message or address is filled from the defaults, each on its own: an item with only "Please."
  // gets the fallback address. Items without a status, or with "canceled", send no update, and the
  // stream's end then turns the task into a failed one.
  struct Case {
    const char* name;
    std::vector<rt::Map> items;
    std::vector<std::string> updates;  // after "submitted" and "working"
  } cases[] = {
      {"working then completed",
       {item("working", "step one"), item("completed", "All done.")},
       {"status working: step one", "artifact final_response append=0 last=1: All done.",
        "status completed final"}},
      {"failed",
       {item("failed", "Error in A2A streaming: boom")},
       {"status failed final: Error in A2A streaming: boom"}},
      {"auth with both keys, later items unread",
       {item("working", "first"), item("auth_required", auth), item("completed", "never")},
       {"status working: first", "status auth-required final: Log in. Visit https://a.example.com"}},
      {"auth without content",
       {rt::Map{{"status", "auth_required"}}},
       {"status auth-required final: Authorization is required. Visit " + fallback}},
      {"auth with text content",
       {item("auth_required", "just text")},
       {"status auth-required final: Authorization is required. Visit " + fallback}},
      {"auth with only the address",
       {item("auth_required", rt::make_map({{"auth_url", "https://b.example.com"}}))},
       {"status auth-required final: Authorization is required. Visit https://b.example.com"}},
      {"auth with only the message",
       {item("auth_required", rt::make_map({{"message", "Please."}}))},
       {"status auth-required final: Please. Visit " + fallback}},
      {"an item without status, then the end",
       {rt::Map{{"content", "what?"}}},
       {"status failed final: Agent stream ended without a final response."}},
      {"canceled is not sent",
       {item("canceled", "The operation was canceled.")},
       {"status failed final: Agent stream ended without a final response."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent for each case, so the recorded calls below belong to this task alone.
    auto agent = std::make_shared<ScriptedStatusAgent>(c.items);
    const AdkStreamedTask task =
        rt::run([](std::shared_ptr<ScriptedStatusAgent> agent) -> rt::Awaitable<AdkStreamedTask> {
          // The executor is served directly, without to_a2a, so that the scripted agent's items
          // reach it unchanged.
          ServedExecutor served(std::make_shared<GoogleADKExecutor>(agent));
          // Named: a braced temporary inside co_await trips the compiler.
          rt::Map metadata{{"user", "ann"}};
          AdkStreamedTask t = co_await stream_adk_task(served.client, "question", std::move(metadata));
          co_await served.http.stop(std::chrono::milliseconds(100));
          co_return t;
        }(agent));
    // Leaves out the opening "submitted" and "working" events. The minimum keeps the start
    // iterator inside the list if fewer than two events came; with one event, updates is empty and
    // the comparison fails cleanly.
    std::vector<std::string> updates(task.events.begin() + std::min<std::size_t>(2, task.events.size()),
                                     task.events.end());
    // The completed status may carry text after "final", so it is cut back to the part the table
    // lists. The other lines are compared whole.
    for (std::string& update : updates)
      if (update.starts_with("status completed final")) update = "status completed final";
    EXPECT_EQ(updates, c.updates) << joined(task.events);
    EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
    // Asserted because the lines below read element 0; it also shows that one task calls the agent
    // once.
    ASSERT_EQ(agent->configurables.size(), 1u);
    const rt::Value& configurable = agent->configurables[0];
    EXPECT_EQ(configurable.as_map().keys(), (std::vector<std::string>{"thread_id", "context_id"}));
    // The thread id is the task's id, so separate tasks run in separate sessions of the agent.
    EXPECT_EQ(configurable.get("thread_id"),
              rt::Value(std::get<pa::TaskStatusUpdateEvent>(task.raw.back()).task_id));
    EXPECT_TRUE(agent->options[0].empty());  // the request's metadata goes to the dispatch only
  }
}

TEST(GoogleADKExecutor, RefusesAnAgentOfAnotherKind) {
  auto other = std::make_shared<ornil_agents::agent::LangflowAgent>(ornil_agents::agent::LangflowAgentOptions{
      .name = "flow", .flow_id = "f", .base_url = "http://127.0.0.1:1", .api_key = "k"});
  try {
    // The constructor itself refuses, so no executor holding the wrong kind of agent can come into
    // being. The message names the class expected and the class given.
    GoogleADKExecutor executor(other);
    ADD_FAILURE();
  } catch (const rt::TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected agent to be GoogleADKAgent, got LangflowAgent");
  }
}

}  // namespace
