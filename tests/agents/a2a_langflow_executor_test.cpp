// The Langflow agent's A2A executor: over a scripted agent stream (what the stream is opened with,
// the running metadata, where the stream ends, every ending with one final status, cancellation,
// which objects it serves), and a real Langflow agent on the fake Langflow server published with
// to_a2a and read with our A2A client.
#include <gtest/gtest.h>

#include <algorithm>

#include "ornil_agents/a2a/server/langflow_executor.hpp"
#include "ornil_agents/agent/executor_mapping.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/a2a_executor_support.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/agents/langflow_test_support.hpp"
#include "tests/agents/react_a2a_server.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace executor_test;
using ornil::fakes::add_message_line;
using ornil::fakes::end_line;
using ornil::fakes::LangflowChunk;
using ornil::fakes::LangflowReply;
using ornil_agents::a2a::server::base_executor_logger;
using ornil_agents::a2a::server::langflow_executor_logger;
using ornil_agents::a2a::server::LangflowA2AExecutor;
using ornil_agents::agent::LangflowAgent;
using ornil_agents::agent::LangflowAgentOptions;
namespace logging = ornil::rt::logging;
using T = A2AStreamEventType;

// Goes into the options of the scripted and the real agents alike through flow_options; no
// assertion here reads it back.
constexpr const char* kKey = "lf-executor-key-5151";

LangflowAgentOptions flow_options(std::string name, std::string base_url) {
  return LangflowAgentOptions{
      .name = std::move(name), .flow_id = "support-flow", .base_url = std::move(base_url), .api_key = kKey};
}

// A Langflow agent whose A2A event stream is a script. It records each call of its stream (the
// query and the named arguments) and how many records were taken.
class ScriptedLangflowAgent : public LangflowAgent {
 public:
  // The base class gets the URL of a closed port because no server is needed: arun_a2a_stream is
  // overridden below and answers from the script.
  ScriptedLangflowAgent()
      : LangflowAgent(flow_options("scripted", ornil_agents::testing::closed_port_url())) {}

  // Set it before the run starts. Each call of the stream works on its own copy, so a later change
  // does not reach a stream already opened.
  Script script;
  std::vector<rt::Map> calls;  // {"query": ..., then the named arguments}
  // Counted just before a record is yielded, so the record at which the reader stops is included:
  // with three scripted records and a final one in second place, the count ends at 2.
  int taken = 0;
  bool closed = false;  // the stream's clean-up ran

  // A plain function, not a coroutine: the call is recorded as soon as the stream is opened, even
  // if no record is ever pulled. The coroutine that yields the records is records().
  rt::AsyncStream<ornil_agents::schema::A2AEvent> arun_a2a_stream(std::string query,
                                                                  rt::Map kwargs) override {
    rt::Map call{{"query", query}};
    // Merged after the query is set, so the recorded map shows the query first and then the
    // arguments in the order given. The JSON comparisons in the tests rely on that order.
    call.update(kwargs);
    calls.push_back(std::move(call));
    return records(script);
  }

 private:
  // Its destructor runs when the coroutine's locals go, whether the script ran out, threw, or was
  // dropped while suspended at a yield or at the hold. It writes through a pointer into the agent,
  // so the agent must outlive the stream.
  struct Cleanup {
    bool* closed;
    ~Cleanup() { *closed = true; }
  };
  // The script is taken by value so that it lives in the coroutine frame. The loop holds a
  // reference into it across each yield, which a reference parameter could leave dangling.
  rt::AsyncStream<ornil_agents::schema::A2AEvent> records(Script script) {
    Cleanup cleanup{&closed};
    for (const rt::Map& item : script.records) {
      ++taken;
      co_yield item;
    }
    // The order is fixed: records first, then the wait, then the throw. With neither hold nor
    // raise set, the stream simply ends after its last record, which is how the "runs out" case is
    // made.
    if (script.hold) co_await script.hold->wait();
    if (!script.raise.empty()) throw rt::RuntimeError(script.raise);
  }
};

// Runs one request to its end on a loop of its own and returns what was queued. The ids are always
// task-1 and ctx-1, which is why those names can be spelled out in the expected log lines and
// thread ids. The lambda's captures stay valid because rt::run returns only after the coroutine is
// done.
std::vector<pa::Event> run_once(LangflowA2AExecutor& executor, pa::MessageSendParams params) {
  pa::EventQueue queue;
  pa::RequestContext context(std::move(params), "task-1", "ctx-1");
  rt::run([&]() -> rt::Awaitable<bool> {
    co_await executor.execute(context, queue);
    co_return true;
  }());
  return drain(queue);
}

// Compares whole lines, so a summary that merely contains the text does not count.
bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(LangflowExecutor, ServesLangflowAgentsOnlyAndSaysWhichOneItServes) {
  // Opened before any executor is built, since the line being checked is written during
  // construction.
  ornil::testing::LogCapture logs(langflow_executor_logger(), logging::INFO);
  try {
    LangflowA2AExecutor refused(std::make_shared<agent_test::ProbeAgent>(agent_test::named("probe")));
    ADD_FAILURE() << "no TypeError";
  } catch (const rt::TypeError& e) {
    // The message names the agent's class, ProbeAgent, and not its given name, "probe". The empty
    // log checked next shows that a refused agent is never announced as served.
    EXPECT_EQ(std::string(e.what()), "Expected LangflowAgent instance, got ProbeAgent");
  }
  EXPECT_TRUE(logs.messages().empty());

  // A subclass is served; the table binds the class's exact name to this executor.
  auto scripted = std::make_shared<ScriptedLangflowAgent>();
  // The executor shares the caller's agent instead of copying it. This temporary also writes the
  // first of the two log lines expected below.
  EXPECT_EQ(LangflowA2AExecutor(scripted).agent, scripted);
  auto agent =
      std::make_shared<LangflowAgent>(flow_options("support", ornil_agents::testing::closed_port_url()));
  std::shared_ptr<pa::AgentExecutor> made = ornil_agents::agent::make_langflow_a2a_executor(agent);
  // The factory hands back the base type, so the cast is what proves which executor was made.
  auto* executor = dynamic_cast<LangflowA2AExecutor*>(made.get());
  ASSERT_NE(executor, nullptr);
  EXPECT_EQ(executor->agent, agent);
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"Initialized LangflowA2AExecutor for agent 'scripted'",
                                      "Initialized LangflowA2AExecutor for agent 'support'"}));

  // The thread is the task, under "thread_id", in a new map each time.
  rt::Map first = executor->_get_configurable_kwargs("t-9");
  EXPECT_EQ(rt::dump_json(rt::Value(first)), R"({"configurable": {"thread_id": "t-9"}})");
  // Changes the nested map of the first result; a second call must still give "t-9", which would
  // fail if both results shared one inner map.
  first.at("configurable").as_map().set("thread_id", "changed");
  EXPECT_EQ(rt::dump_json(rt::Value(executor->_get_configurable_kwargs("t-9"))),
            R"({"configurable": {"thread_id": "t-9"}})");
}

TEST(LangflowExecutor, TheStreamRunsInTheTasksSessionAndEndsAtTheFinalRecord) {
  auto agent = std::make_shared<ScriptedLangflowAgent>();
  agent->script = Script({record(T::STATUS_UPDATE, "Performing agent tasks"),
                          record(T::FINAL_RESPONSE, "Done."), record(T::STATUS_UPDATE, "never read")});
  LangflowA2AExecutor executor(agent);
  ornil::testing::LogCapture logs(langflow_executor_logger(), logging::DEBUG);
  std::vector<pa::Event> events = run_once(executor, send_params({"first", "second"}, {{"user", "ana"}}));
  EXPECT_EQ(summaries(events),
            (std::vector<std::string>{"status submitted", "status working",
                                      "status working: Performing agent tasks",
                                      "artifact final_response append=0 last=1: Done.",
                                      "status completed final: Task completed successfully."}));
  // The third record is never pulled: reading stops at the final response instead of draining the
  // stream.
  EXPECT_EQ(agent->taken, 2);
  // The stream was left suspended at its second yield, so this holds only if the executor has let
  // go of it by the time the run returns.
  EXPECT_TRUE(agent->closed);
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Starting Langflow agent stream for task task-1",
                                                       "Stream terminated for task task-1"}));
  ASSERT_EQ(agent->calls.size(), 1u);
  // Shows three things at once: the two message parts are joined with a newline, the thread id is
  // the task id, and the request's metadata is passed under its own key.
  EXPECT_EQ(
      rt::dump_json(rt::Value(agent->calls[0])),
      R"({"query": "first\nsecond", "configurable": {"thread_id": "task-1"}, "metadata": {"user": "ana"}})");
  EXPECT_TRUE(executor._active_tasks.empty());

  // No request metadata, or an empty one: the stream gets the query and the thread alone.
  for (bool empty_given : {false, true}) {
    auto bare = std::make_shared<ScriptedLangflowAgent>();
    bare->script = Script({record(T::FINAL_RESPONSE, "ok")});
    LangflowA2AExecutor bare_executor(bare);
    pa::MessageSendParams params = send_params({"q"});
    if (empty_given) params.metadata = rt::Map{};
    run_once(bare_executor, std::move(params));
    ASSERT_EQ(bare->calls.size(), 1u);
    EXPECT_EQ(rt::dump_json(rt::Value(bare->calls[0])),
              R"({"query": "q", "configurable": {"thread_id": "task-1"}})");
  }
}

TEST(LangflowExecutor, RecordMetadataAccumulatesOverTheRunAndNeverChangesTheRequests) {
  auto agent = std::make_shared<ScriptedLangflowAgent>();
  // Two forms of nothing to merge: the third record is built without metadata, the fourth carries
  // an empty map. Neither may clear what the earlier records built up.
  rt::Map no_metadata = record(T::TOOL_CALL, "third");
  rt::Map empty_metadata = record(T::TOOL_CALL, "fourth");
  empty_metadata.set("metadata", rt::make_map());
  agent->script = Script({record(T::TOOL_CALL, "first", {{"step", "s1"}}),
                          record(T::TOOL_CALL, "second", {{"user", "bo"}}), no_metadata, empty_metadata,
                          record(T::FINAL_RESPONSE, "")});
  LangflowA2AExecutor executor(agent);
  ornil::testing::LogCapture logs(langflow_executor_logger(), logging::WARNING);
  std::vector<pa::Event> events = run_once(executor, send_params({"q"}, {{"user", "ana"}}));
  // Two opening statuses, one update for each of the four tool calls (indexes 2 to 5), and two
  // events from the final record, even though its text is empty.
  ASSERT_EQ(events.size(), 8u) << joined(summaries(events));
  auto seen = [&](std::size_t i, std::string_view key) { return status_at(events, i).metadata->get(key); };
  EXPECT_EQ(seen(2, "user"), rt::Value("ana"));
  EXPECT_EQ(seen(2, "step"), rt::Value("s1"));
  EXPECT_EQ(seen(3, "user"), rt::Value("bo"));  // a later record's value wins
  EXPECT_EQ(seen(3, "step"), rt::Value("s1"));  // an earlier record's key stays
  for (std::size_t i : {4u, 5u}) {              // nothing to merge: the running metadata as it was
    EXPECT_EQ(seen(i, "user"), rt::Value("bo"));
    EXPECT_EQ(seen(i, "step"), rt::Value("s1"));
  }
  // The second record replaced "ana" with "bo" in the running metadata, yet the map given to the
  // agent still says "ana", so the merge works on a separate map.
  EXPECT_EQ(rt::dump_json(agent->calls[0].at("metadata")), R"({"user": "ana"})");
  EXPECT_TRUE(logs.messages().empty()) << joined(logs.messages());
}

TEST(LangflowExecutor, EveryEndingGivesOneFinalStatusAndItIsTheLast) {
  // A list where a map is expected, to show that a malformed record ends the run with a failed
  // status instead of an exception reaching the caller.
  rt::Map list_metadata = record(T::STATUS_UPDATE, "x");
  list_metadata.set("metadata", rt::Value::list({1, 2}));
  struct Case {
    std::string name;
    Script script;
    std::vector<std::string> tail;  // the events after working
    std::string logged;             // a line the executor's logger wrote at ERROR; "" for none
  };
  // A thrown error gets the "Error during Langflow execution: " prefix in the status and one ERROR
  // log line. An error record is an ordinary ending: its own text is the status, nothing is
  // logged, and the "late" final response after it yields no event.
  const std::vector<Case> cases = {
      {"stream raises",
       Script({record(T::STATUS_UPDATE, "Performing agent tasks")}).raising("flow down"),
       {"status working: Performing agent tasks",
        "status failed final: Error during Langflow execution: flow down"},
       "Error during Langflow agent streaming for task task-1: flow down"},
      // The executor passes such metadata over; the dispatch refuses it.
      {"metadata a list",
       Script({list_metadata}),
       {"status failed final: Error during Langflow execution: event metadata must be a mapping, got list"},
       "Error during Langflow agent streaming for task task-1: event metadata must be a mapping, got list"},
      {"error record",
       Script({record(T::ERROR, "A2A streaming failed: quota"), record(T::FINAL_RESPONSE, "late")}),
       {"status failed final: A2A streaming failed: quota"},
       ""},
      {"runs out",
       Script({record(T::STATUS_UPDATE, "Performing agent tasks")}),
       {"status working: Performing agent tasks",
        "status failed final: Agent stream ended without a final response."},
       ""},
  };
  for (const Case& c : cases) {
    auto agent = std::make_shared<ScriptedLangflowAgent>();
    agent->script = c.script;
    LangflowA2AExecutor executor(agent);
    // Captures from WARNING up, so an empty "logged" checks for no warnings as well as no errors,
    // while the other cases compare only the ERROR lines.
    ornil::testing::LogCapture logs(langflow_executor_logger(), logging::WARNING);
    std::vector<pa::Event> events = run_once(executor, send_params({"q"}));
    std::vector<std::string> expected = {"status submitted", "status working"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(summaries(events), expected) << c.name;
    EXPECT_EQ(finals(events), 1) << c.name;
    EXPECT_TRUE(agent->closed) << c.name;
    EXPECT_TRUE(executor._active_tasks.empty()) << c.name;
    if (c.logged.empty())
      EXPECT_TRUE(logs.messages().empty()) << c.name << ": " << joined(logs.messages());
    else
      EXPECT_EQ(logs.messages(logging::ERROR), std::vector<std::string>{c.logged}) << c.name;
  }
}

TEST(LangflowExecutor, ACancelledRunPassesTheCancellationOnUntouchedAndEndsCanceledOnce) {
  // Never set, so the scripted stream cannot finish by itself and only the cancellation can end
  // the run.
  rt::Event hold;
  auto agent = std::make_shared<ScriptedLangflowAgent>();
  agent->script = Script({record(T::STATUS_UPDATE, "Performing agent tasks")}).holding(&hold);
  LangflowA2AExecutor executor(agent);
  ornil::testing::LogCapture logs(langflow_executor_logger(), logging::INFO);
  pa::EventQueue queue;
  pa::RequestContext context(send_params({"q"}), "task-1", "ctx-1");
  rt::run([&]() -> rt::Awaitable<bool> {
    rt::Task<void> run = rt::spawn(executor.execute(context, queue));
    while (agent->taken == 0 || queue.size() < 3) co_await rt::sleep(0);
    // By now the record has been taken and three events are queued: submitted, working and the
    // first update. Cancelling sooner would make the expected list depend on timing. The cancel
    // context has no message, only the ids of the running task.
    pa::RequestContext cancel_context(std::nullopt, "task-1", "ctx-1");
    co_await executor.cancel(cancel_context, queue);
    // Comes after executor.cancel, so the unwinding run has its chance to add a second final
    // status; the expected list shows that it must not.
    run.cancel();
    try {
      co_await run.wait();
    } catch (...) {
      rt::current_ordinary_error();
    }
    co_return true;
  }());
  EXPECT_EQ(summaries(drain(queue)),
            (std::vector<std::string>{
                "status submitted", "status working", "status working: Performing agent tasks",
                "status canceled final: Task cancelled successfully by client request."}));
  // The stream was waiting on an event nobody sets, so its clean-up can have run only because the
  // cancellation tore it down.
  EXPECT_TRUE(agent->closed);
  EXPECT_TRUE(logs.messages().empty()) << joined(logs.messages());
  EXPECT_TRUE(executor._active_tasks.empty());
}

// ---- a real Langflow agent, served ----

struct LangflowStreamedTask {
  // Also receives JSON-RPC errors, which raw does not, so an index into one list need not match
  // the other.
  std::vector<std::string> events;
  std::vector<pa::Event> raw;
};

// Reads the stream to its end and collects what arrives. The client is held by reference across
// suspensions, so it must outlive the awaited call.
rt::Awaitable<LangflowStreamedTask> stream_langflow_task(pa::A2AClient& client, std::string query,
                                                         bool cancel_when_working = false) {
  LangflowStreamedTask out;
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
      client.send_message_streaming(send_params(std::vector<std::string>(1, query)));
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
    if (const auto* error = std::get_if<pa::JsonRpcErrorResponse>(&*reply)) {
      out.events.push_back("error " + error->to_value().repr());
      continue;
    }
    const pa::Event& event = std::get<pa::Event>(*reply);
    out.events.push_back(summary(event));
    out.raw.push_back(event);
    // The cancel is sent from inside the reading loop while the stream is still open. Reading then
    // goes on, so the canceled status that closes the task is collected too. The matched text
    // belongs to a status update, which makes the std::get below valid.
    if (cancel_when_working && out.events.back() == "status working: Performing agent tasks") {
      pa::TaskIdParams cancel;
      cancel.id = std::get<pa::TaskStatusUpdateEvent>(event).task_id;
      pa::CancelTaskResponse canceled = co_await client.cancel_task(cancel);
      const pa::Task* task = std::get_if<pa::Task>(&canceled);
      EXPECT_TRUE(task && task->status.state == pa::TaskState::canceled);
    }
  }
  co_return out;
}

class LangflowExecutorServed : public ::testing::Test {
 protected:
  // Runs `body` with the agent published on a loopback port, inside a loop of this thread's own.
  template <class F>
  void served(F body) {
    auto agent = std::make_shared<LangflowAgent>(flow_options("support", fake->base_url()));
    rt::run([&]() -> rt::Awaitable<bool> {
      PublishedAgent published(agent);
      co_await body(published);
      // Stops the server while the loop is still running and before `published` is destroyed at
      // the end of the coroutine.
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return true;
    }());
  }

  // Belongs to the fixture, so each test starts with a new fake whose request list is empty, while
  // several served() calls in one test share it.
  ornil::fakes::ServerThread<ornil::fakes::FakeLangflowServer> fake;
};

TEST_F(LangflowExecutorServed, TheFlowsAnswerArrivesThenOneFinalCompletedInTheTasksSession) {
  // The second message extends the first, and the artifact must carry the later text, "Hello from
  // the flow", not the two joined together. The token event's "x" must not show up in it.
  fake->push(LangflowReply::lines({add_message_line("Hello "), add_message_line("Hello from the flow"),
                                   R"({"event": "token", "data": {"chunk": "x"}})", end_line()}));
  served([&](PublishedAgent& published) -> rt::Awaitable<void> {
    LangflowStreamedTask task = co_await stream_langflow_task(published.client, "Hi");
    EXPECT_EQ(task.events.back(), "status completed final: Task completed successfully.")
        << joined(task.events);
    EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
    EXPECT_TRUE(holds(task.events, "artifact final_response append=0 last=1: Hello from the flow"))
        << joined(task.events);
    // The Langflow session is the task, and every update says so.
    const auto& last = std::get<pa::TaskStatusUpdateEvent>(task.raw.back());
    // A plain ASSERT uses a bare return, which a coroutine does not allow. The check has to stop
    // here on failure because the next line reads the first request.
    CO_ASSERT_EQ(fake->requests().size(), 1u);
    // The server chose the task id, so it is taken from the last event and compared with what the
    // fake received.
    EXPECT_EQ(fake->requests()[0].body.as_map().get("session_id"), rt::Value(last.task_id));
    EXPECT_EQ(last.metadata->get("session_id"), rt::Value(last.task_id));
    EXPECT_EQ(last.metadata->get("agent_name"), rt::Value("support"));
  });
}

TEST_F(LangflowExecutorServed, AFailingFlowEndsWithOneFinalFailedAndACancelWithOneFinalCanceled) {
  fake->push(LangflowReply::error(500, "flow crashed"));
  served([&](PublishedAgent& published) -> rt::Awaitable<void> {
    LangflowStreamedTask task = co_await stream_langflow_task(published.client, "Hi");
    EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
    const auto& last = std::get<pa::TaskStatusUpdateEvent>(task.raw.back());
    EXPECT_EQ(last.status.state, pa::TaskState::failed) << joined(task.events);
    const std::string text = last.status.message ? text_of(*last.status.message) : "";
    // rfind with position 0 matches only at the start, so this is a prefix test; the HTTP status
    // is then looked for anywhere in the text.
    EXPECT_EQ(text.rfind("A2A streaming failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("500"), std::string::npos) << text;
    co_return;
  });

  // The flow holds its reply; the client cancels the task meanwhile.
  fake->push(LangflowReply::streamed({LangflowChunk{.data = add_message_line("late") + "\n", .hold = true}}));
  served([&](PublishedAgent& published) -> rt::Awaitable<void> {
    LangflowStreamedTask task =
        co_await stream_langflow_task(published.client, "Hi", /*cancel_when_working=*/true);
    EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
    EXPECT_EQ(task.events.back(), "status canceled final: Task cancelled successfully by client request.")
        << joined(task.events);
    // Lets the held reply go only after the checks, so "late" cannot have been what ended the
    // task, and before served() stops the server.
    fake->release();
    co_return;
  });
}

}  // namespace
