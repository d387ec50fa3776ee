// The graph agents' A2A executor over a scripted agent stream: what the stream is opened with, the
// running metadata, where the stream ends and its clean-up runs, every ending with one final
// status, cancellation, and which objects it serves.
#include <gtest/gtest.h>

#include "ornil_agents/a2a/server/langgraph_executor.hpp"
#include "ornil_agents/agent/executor_mapping.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/agents/scripted_graph_agent.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace executor_test;
using ornil_agents::a2a::server::langgraph_executor_logger;
using ornil_agents::a2a::server::LangGraphA2AExecutor;
using ornil_agents::agent::make_agent;
namespace logging = ornil::rt::logging;
using T = A2AStreamEventType;

// Tests vary the thread key alone; name and instruction are fixed. The key is the member of
// "configurable" under which the executor is expected to write the thread, so an empty string can
// be passed as well as a custom name.
std::shared_ptr<ScriptedGraphAgent> scripted_agent(std::string thread_id_key = "thread_id") {
  LangGraphAgentOptions options;
  options.name = "scripted";
  options.instruction = "Help.";
  options.thread_id_key = std::move(thread_id_key);
  return make_agent<ScriptedGraphAgent>(options);
}

// One run of the executor on a queue of its own: its events, in order.
std::vector<pa::Event> run_once(LangGraphA2AExecutor& executor, pa::MessageSendParams params,
                                pa::EventQueue& queue) {
  // The tests rely on these two ids being different: the stream's thread must turn out to be
  // "task-1", and "task-1" is also the key they look for in _active_tasks.
  pa::RequestContext context(std::move(params), "task-1", "ctx-1");
  // The lambda holds context and the executor by reference, so the run has to finish inside this
  // call. Draining comes afterwards and therefore sees the complete run.
  rt::run([&]() -> rt::Awaitable<bool> {
    co_await executor.execute(context, queue);
    co_return true;
  }());
  return drain(queue);
}

// For tests that look at the events only after the run. A test that reads the queue while the run
// is going on passes its own to the overload above.
std::vector<pa::Event> run_once(LangGraphA2AExecutor& executor, pa::MessageSendParams params) {
  pa::EventQueue queue;
  return run_once(executor, std::move(params), queue);
}

// Works through three situations: a full run with request metadata, runs without metadata under
// two thread keys, and a message that has no text.
TEST(A2AExecutorLangGraph, TheStreamRunsInTheTasksThreadWithTheRequestMetadataAndEndsAtTheFinalRecord) {
  auto agent = scripted_agent();
  LangGraphA2AExecutor executor(agent);
  // Owned by the test and not by run_once, because the clean-up hook reads its size in the middle
  // of the run.
  pa::EventQueue queue;
  // Where the clean-up runs: while the run is still registered, right after the final status.
  std::vector<std::size_t> queued_at_cleanup;
  // Vectors instead of single values: a second clean-up would add a second element and fail the
  // comparisons below, which expect exactly one.
  std::vector<bool> registered_at_cleanup;
  agent->on_cleanup = [&] {
    queued_at_cleanup.push_back(queue.size());
    registered_at_cleanup.push_back(executor._active_tasks.count("task-1") > 0);
  };
  // The third record lies behind the final one on purpose. The executor has to stop at
  // FINAL_RESPONSE, so neither the event list nor the count of records taken may show it.
  agent->script_for = [](const std::string&) {
    return Script({record(T::STATUS_UPDATE, "thinking"), record(T::FINAL_RESPONSE, "Done."),
                   record(T::STATUS_UPDATE, "never read")});
  };
  // Two kinds of metadata: tool_configs stands for tenant settings that the agent needs but
  // clients must not see, user for ordinary data that the updates do carry.
  rt::Map request{{"tool_configs", rt::Value::map({{"search", rt::Value::map({{"key", "tenant-secret"}})}})},
                  {"user", "ana"}};
  std::vector<pa::Event> events = run_once(executor, send_params({"first", "second"}, request), queue);
  const std::vector<std::string> expected = {"status submitted", "status working", "status working: thinking",
                                             "artifact final_response append=0 last=1: Done.",
                                             "status completed final: Task completed successfully."};
  EXPECT_EQ(summaries(events), expected);
  EXPECT_EQ(agent->taken, 2);
  // Five events are submitted, working, thinking, the artifact and completed. A size of 4 would
  // mean that the clean-up ran before the final status was queued.
  EXPECT_EQ(queued_at_cleanup, std::vector<std::size_t>{5});
  EXPECT_EQ(registered_at_cleanup, std::vector<bool>{true});
  ASSERT_EQ(agent->calls.size(), 1u);
  // The two text parts arrive as one query joined by a newline, and the thread is the task id, not
  // "ctx-1". Comparing the dumped text fixes the order of the members too.
  EXPECT_EQ(rt::dump_json(rt::Value(agent->calls[0])),
            R"({"query": "first\nsecond", "configurable": {"thread_id": "task-1"}, )"
            R"("metadata": {"tool_configs": {"search": {"key": "tenant-secret"}}, "user": "ana"}})");
  // The agent got the tenant settings; the updates do not carry them.
  EXPECT_FALSE(status_at(events, 4).metadata->contains("tool_configs"));
  // Only tool_configs is held back; dropping the whole request metadata would pass the check above
  // but fail here.
  EXPECT_EQ(status_at(events, 4).metadata->get("user"), rt::Value("ana"));
  EXPECT_TRUE(executor._active_tasks.empty());

  // No request metadata: the stream gets the thread alone, under the agent's own key ("thread_id"
  // for an empty one, which is where the agent reads it then).
  for (const auto& [key, written] : std::vector<std::pair<std::string, std::string>>{
           {"conversation", "conversation"}, {"", "thread_id"}}) {
    // A new agent for each key, so that its calls hold this run alone.
    auto keyed = scripted_agent(key);
    keyed->script_for = [](const std::string&) { return Script({record(T::FINAL_RESPONSE, "ok")}); };
    LangGraphA2AExecutor keyed_executor(keyed);
    run_once(keyed_executor, send_params({"q"}));
    ASSERT_EQ(keyed->calls.size(), 1u);
    // Without request metadata the "metadata" member is absent altogether, not present and empty.
    EXPECT_EQ(rt::dump_json(rt::Value(keyed->calls[0])),
              R"({"query": "q", "configurable": {")" + written + R"(": "task-1"}})");
  }

  // A message without text fails the task; the agent is not called.
  auto idle = scripted_agent();
  LangGraphA2AExecutor idle_executor(idle);
  pa::MessageSendParams no_text = send_params({});
  // The failure is the sole event: the text is checked before submitted or working is announced,
  // so a client sees no run that began.
  EXPECT_EQ(summaries(run_once(idle_executor, std::move(no_text))),
            std::vector<std::string>{"status failed final: No message content provided."});
  EXPECT_TRUE(idle->calls.empty());
}

// The first record sets kind and step_id, the second step_id alone, the third kind alone. Each
// update must show the latest value of every key seen so far, on top of the request's own
// metadata.
TEST(A2AExecutorLangGraph, RecordMetadataAccumulatesOverTheRunAndNeverChangesTheRequests) {
  auto agent = scripted_agent();
  LangGraphA2AExecutor executor(agent);
  rt::Map first = record(T::TOOL_CALL, "Processing with tools: get_weather",
                         {{"kind", "agent_thinking_step"}, {"step_id", "s1"}});
  rt::Map second = record(T::TOOL_CALL, "Processing with tools: get_time", {{"step_id", "s2"}});
  rt::Map third = record(T::TOOL_CALL, "again", {{"kind", "agent_default"}});
  agent->script_for = [&](const std::string&) {
    return Script({first, second, third, record(T::FINAL_RESPONSE, "")});
  };
  rt::Map request{{"user", "ana"}};
  std::vector<pa::Event> events = run_once(executor, send_params({"q"}, request));
  // Submitted and working take indexes 0 and 1, the tool calls 2 to 4, and the final record adds
  // two more even though its text is empty. The indexes used below depend on this count, hence
  // ASSERT.
  ASSERT_EQ(events.size(), 7u);
  auto seen = [&](std::size_t i, std::string_view key) { return status_at(events, i).metadata->get(key); };
  EXPECT_EQ(seen(2, "kind"), rt::Value("agent_thinking_step"));
  EXPECT_EQ(seen(3, "kind"), rt::Value("agent_thinking_step"));  // kept from the first record
  EXPECT_EQ(seen(3, "step_id"), rt::Value("s2"));
  EXPECT_EQ(seen(4, "kind"), rt::Value("agent_default"));  // replaced by a later one
  EXPECT_EQ(seen(4, "step_id"), rt::Value("s2"));
  EXPECT_EQ(seen(4, "user"), rt::Value("ana"));
  // The agent was opened with the request's metadata. If the run merged record metadata into that
  // same mapping, kind and step_id would turn up here.
  EXPECT_EQ(rt::dump_json(agent->calls[0].at("metadata")), R"({"user": "ana"})");
}

// Table of runs that end in failure by different routes. Every case shares the first two events,
// so a row lists only what follows them.
TEST(A2AExecutorLangGraph, EveryEndingGivesOneFinalStatusAndItIsTheLast) {
  // A mapping with its own status, content and artifacts, unlike what record() is given. The
  // artifact's data is base64 here and must come out decoded, as "partial", ahead of the failed
  // status.
  rt::Map error_mapping{
      {"status", "failed"},
      {"content", "Error: model down"},
      {"artifacts",
       rt::Value::list({rt::Value::map(
           {{"data", rt::base64::encode("partial")}, {"name", "log.txt"}, {"mime_type", "text/plain"}})})}};
  // The metadata is replaced by a number, which cannot be merged into the running metadata. The
  // run must fail with a status of its own instead of leaving the task open.
  rt::Map bad_metadata = record(T::STATUS_UPDATE, "x");
  bad_metadata.set("metadata", 7);
  struct Case {
    std::string name;
    Script script;
    std::vector<std::string> tail;  // the events after working
    std::string logged;             // a line the executor's logger wrote, at WARNING or above
  };
  // Two rows are easy to misread. A stream that simply runs out counts as failed, since no final
  // response came. In the last row a final response follows the error record, and its text "late"
  // must not appear because the error already ended the run.
  const std::vector<Case> cases = {
      {"stream raises",
       Script({record(T::STATUS_UPDATE, "thinking")}).raising("model down"),
       {"status working: thinking", "status failed final: Error during streaming: model down"},
       "Error during LangChain agent streaming for task task-1: model down"},
      {"plain end",
       Script({record(T::STATUS_UPDATE, "thinking")}),
       {"status working: thinking", "status failed final: Agent stream ended without a final response."},
       ""},
      {"error mapping",
       Script({error_mapping}),
       {"artifact log.txt append=- last=-: partial", "status failed final: Error: model down"},
       ""},
      {"metadata no mapping",
       Script({bad_metadata}),
       {"status failed final: Error during streaming: event metadata must be a mapping, got int"},
       "Invalid metadata payload from chunk: 7, error: 'int' object is not a mapping"},
      {"error record",
       Script({record(T::ERROR, "Error: quota"), record(T::FINAL_RESPONSE, "late")}),
       {"status failed final: Error: quota"},
       ""},
  };
  for (const Case& c : cases) {
    auto agent = scripted_agent();
    agent->script_for = [&](const std::string&) { return c.script; };
    LangGraphA2AExecutor executor(agent);
    // Captures from WARNING up, so an empty "logged" means no warning or error, while lower levels
    // may still have been written.
    ornil::testing::LogCapture logs(langgraph_executor_logger(), logging::WARNING);
    std::vector<pa::Event> events = run_once(executor, send_params({"q"}));
    std::vector<std::string> expected = {"status submitted", "status working"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(summaries(events), expected) << c.name;
    EXPECT_EQ(finals(events), 1) << c.name;
    EXPECT_TRUE(executor._active_tasks.empty()) << c.name;
    // Both tables are keyed by task and must be emptied on failing runs too, or entries would pile
    // up in a long-lived executor.
    EXPECT_TRUE(executor._task_start_times.empty()) << c.name;
    const std::vector<std::string> lines = logs.messages();
    // The message with lines.front() is built only when the expectation fails, which is when lines
    // has an element. The other branch looks for one exact line and allows more beside it.
    if (c.logged.empty())
      EXPECT_TRUE(lines.empty()) << c.name << ": " << lines.front();
    else
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << c.name;
  }
}

TEST(A2AExecutorLangGraph, ACancelledRunPassesTheCancellationOnAndEndsCanceledOnce) {
  // Nothing in this test sets the event, so the run ends through cancellation and not because the
  // script was released. It is declared first so that it outlives the agent whose script points to
  // it.
  rt::Event hold;
  auto agent = scripted_agent();
  int cleanups = 0;
  agent->on_cleanup = [&] { ++cleanups; };
  agent->script_for = [&](const std::string&) {
    return Script({record(T::STATUS_UPDATE, "waiting")}).holding(&hold);
  };
  LangGraphA2AExecutor executor(agent);
  // Captured from INFO and compared as a whole list below, so the cancellation must be logged once
  // and with nothing beside it.
  ornil::testing::LogCapture logs(langgraph_executor_logger(), logging::INFO);
  pa::EventQueue queue;
  pa::RequestContext context(send_params({"q"}), "task-1", "ctx-1");
  rt::run([&]() -> rt::Awaitable<bool> {
    // Spawned so that this coroutine can act while the run is going on. The loop then yields until
    // one record is taken and three events are queued; cancelling earlier could hit a run that has
    // not opened its stream.
    rt::Task<void> run = rt::spawn(executor.execute(context, queue));
    while (agent->taken == 0 || queue.size() < 3) co_await rt::sleep(0);
    // A cancel request carries no message; the task id is what ties it to the running task.
    pa::RequestContext cancel_context(std::nullopt, "task-1", "ctx-1");
    co_await executor.cancel(cancel_context, queue);  // as the request handler does: then execute
    run.cancel();
    // Waiting lets the run finish, clean-up included, before the queue is drained and the counter
    // read. The catch is for the exception a cancelled run may end with.
    try {
      co_await run.wait();
    } catch (...) {
      rt::current_ordinary_error();
    }
    co_return true;
  }());
  // The task is ended from two sides, by cancel() and by the cancelled run itself, yet only one
  // canceled status may be queued.
  const std::vector<std::string> expected = {
      "status submitted", "status working", "status working: waiting",
      "status canceled final: Task cancelled successfully by client request."};
  EXPECT_EQ(summaries(drain(queue)), expected);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"LangChain stream processing for task task-1 was cancelled."});
  EXPECT_TRUE(executor._active_tasks.empty());
}

TEST(A2AExecutorLangGraph, ServesGraphAgentsOnlyAndTheTableServesTheNamedKindsOnly) {
  try {
    // The constructor itself must refuse the agent, and its message has to name the class it was
    // given.
    LangGraphA2AExecutor refused(std::make_shared<agent_test::ProbeAgent>(agent_test::named("probe")));
    ADD_FAILURE() << "no TypeError";
  } catch (const rt::TypeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Expected langgraph_agent_instance to be BaseLangGraphAgent, got ProbeAgent");
  }
  // Any graph agent is served when given directly; to_a2a reads the table by the exact class name,
  // which names no subclass of the application's.
  auto agent = scripted_agent();
  // Compares pointers: the executor keeps the very agent it was given.
  EXPECT_EQ(LangGraphA2AExecutor(agent).agent, agent);
  try {
    agent->to_a2a(a2a_test::echo_card("http://127.0.0.1:1/"));
    ADD_FAILURE() << "no KeyError";
  } catch (const rt::KeyError& e) {
    // The error carries the class name that was looked up, so an application sees which class has
    // no entry, even though the same agent was accepted directly above.
    EXPECT_EQ(e.message(), "ScriptedGraphAgent");
  }
}

}  // namespace
