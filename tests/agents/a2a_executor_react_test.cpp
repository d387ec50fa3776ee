// A real ReAct agent served over A2A end to end: the scripted model server over HTTP, the agent
// published with to_a2a on loopback, our A2A client. What a client sees of a run, of the stored
// task, of a model failure, of a cancel mid-run, and the memory the run saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <new>
#include <set>
#include <tuple>

#include "ornil_agents/agent/memory_recall_agent_factory.hpp"
#include "ornil_agents/memory/factory.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/to_thread.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/agents/react_a2a_server.hpp"

namespace {

using namespace executor_test;

// The two lists do not run in step: an error reply adds a line to `events` but nothing to `raw`,
// so an index into one must not be used on the other. `task_id` stays empty when no status update
// came.
struct StreamedTask {
  std::vector<std::string> events;
  std::vector<pa::Event> raw;
  std::string task_id;
};

// Reads one streamed reply to its end. `query` is taken by value so that the text lives in the
// coroutine's own frame, which matters when the call is spawned and runs on after the statement
// that made it. `client` is only referred to, so it must outlive the returned awaitable.
rt::Awaitable<StreamedTask> stream_task(pa::A2AClient& client, std::string query) {
  StreamedTask out;
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
      client.send_message_streaming(send_params(std::vector<std::string>(1, query)));
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
    // An error reply holds no event, and std::get below would throw on it. It is noted as a line
    // that starts with "error", a prefix the JSON test looks for, and the reading goes on.
    if (const auto* error = std::get_if<pa::JsonRpcErrorResponse>(&*reply)) {
      out.events.push_back("error " + error->to_value().repr());
      continue;
    }
    const pa::Event& event = std::get<pa::Event>(*reply);
    out.events.push_back(summary(event));
    if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event)) out.task_id = status->task_id;
    out.raw.push_back(event);
  }
  co_return out;
}

// Whether `wanted` occur in `events` in this order (other events may come between).
bool in_order(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  // `next` is the index of the wanted entry still to be found, and one event can settle only one
  // entry. With wanted {a, b}, the events a, x, b move it 1, 1, 2 and the answer is true; the
  // events b, a leave it at 1 and the answer is false. An empty `wanted` is true at once.
  std::size_t next = 0;
  for (const std::string& event : events)
    if (next < wanted.size() && event == wanted[next]) ++next;
  return next == wanted.size();
}

TEST(A2AExecutorReact, AQuestionBecomesToolStatusesStreamedTextAndOneFinalCompletedLast) {
  ReactA2AServer server;
  // The lambda is a coroutine that captures by reference. That works because rt::run returns only
  // when it has finished, so `server` and the lambda object itself live through every suspension.
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    StreamedTask task = co_await stream_task(published.client, "What is the weather in Paris?");
    // Only the order is tested here, since the streamed text and other updates fall between these
    // entries and need not come in a fixed number of pieces.
    EXPECT_TRUE(in_order(
        task.events,
        {"status submitted", "status working", "status working: Processing with tools: get_weather",
         "artifact reading.txt append=- last=-: Paris: sunny, 22C", "status working: Completed get_weather",
         "status completed final: Task completed successfully."}))
        << joined(task.events);
    // in_order would also accept a second final status or an event after the completed one. The
    // count rules out the first and the look at the last event the second.
    EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
    EXPECT_EQ(task.events.back(), "status completed final: Task completed successfully.");

    // The stored task holds the tool's artifact once and the answer once.
    pa::TaskQueryParams query;
    // The id read from the stream is what ties this lookup to the run just watched.
    query.id = task.task_id;
    pa::GetTaskResponse got = co_await published.client.get_task(query);
    // A null `stored` means the server answered with an error. The checks after it guard against
    // that themselves, because gtest's ASSERT macros contain a plain `return`, which a coroutine
    // may not have, and an EXPECT lets the code go on.
    const pa::Task* stored = std::get_if<pa::Task>(&got);
    EXPECT_TRUE(stored && stored->status.state == pa::TaskState::completed);
    std::vector<std::string> artifacts;
    if (stored)
      for (const pa::Artifact& artifact : stored->artifacts.value_or(std::vector<pa::Artifact>{}))
        artifacts.push_back(artifact.name.value_or("?") + ": " + text_of(artifact));
    // The comparison is exact, so it also rules out duplicates. The answer arrived as streamed
    // pieces under one artifact, and the stored task holds them as the single text "Paris is
    // sunny."
    EXPECT_EQ(artifacts, (std::vector<std::string>{"reading.txt: Paris: sunny, 22C",
                                                   "streaming_response: Paris is sunny."}));
    // The stop has to be awaited, which a destructor cannot do, so each test stops its server by
    // hand as the last step inside the loop.
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST(A2AExecutorReact, AModelFailureEndsTheTaskWithOneFinalFailed) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    // The run differs from the weather one only in this query, to which the scripted model answers
    // with an error.
    StreamedTask task = co_await stream_task(published.client, "this is broken");
    EXPECT_EQ(finals(task.raw), 1) << joined(task.events);
    // std::get throws if the last event is an artifact, so this line also demands that the stream
    // ended on a status update.
    const auto& last = std::get<pa::TaskStatusUpdateEvent>(task.raw.back());
    EXPECT_EQ(last.status.state, pa::TaskState::failed) << joined(task.events);
    EXPECT_TRUE(last.final);
    // The stream's error record carries the model's error.
    const std::string text = last.status.message ? text_of(*last.status.message) : "";
    // rfind with position 0 can match only at the very start, so this is a prefix test: it gives 0
    // for a text that begins with "Error: " and npos for one that has it further on.
    EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
    EXPECT_NE(text.find("the model is down"), std::string::npos) << text;
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// An update JSON cannot write, here a tool's artifact, is never stored: the task ends with one
// final failed status that says why, and stays readable.
TEST(A2AExecutorReact, AnUpdateJsonCannotWriteFailsTheTaskOnceAndTheTaskStaysReadable) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    // Both queries go to the same server one after the other, so the second also shows that the
    // first failure did not stop the server from taking new tasks. `why` is a fragment of the
    // reason expected in the failed status.
    for (const auto& [query, why] : {std::pair{"Read my latin-1 notes", "not valid UTF-8"},
                                     std::pair{"Read my deep notes", "nested deeper than"}}) {
      StreamedTask task = co_await stream_task(published.client, query);
      EXPECT_EQ(finals(task.raw), 1) << query << "\n" << joined(task.events);
      // stream_task writes a protocol error as a line starting with "error". There must be none:
      // the failure has to reach the client as a status of the task, not as a broken reply.
      EXPECT_TRUE(std::none_of(task.events.begin(), task.events.end(),
                               [](const std::string& event) { return event.rfind("error", 0) == 0; }))
          << query << "\n"
          << joined(task.events);
      // `raw` is empty if nothing but errors came, and back() may not be called on an empty
      // vector. A null `last` leaves `text` empty, so the checks below fail with a message instead
      // of crashing.
      const auto* last =
          task.raw.empty() ? nullptr : std::get_if<pa::TaskStatusUpdateEvent>(&task.raw.back());
      const std::string text = last && last->status.message ? text_of(*last->status.message) : "";
      EXPECT_TRUE(last && last->final && last->status.state == pa::TaskState::failed) << query;
      EXPECT_NE(text.find(why), std::string::npos) << query << ": " << text;

      pa::TaskQueryParams get;
      get.id = task.task_id;
      // Reading the task back sends the whole stored task as JSON. Had the update that cannot be
      // written been stored, this answer could not be written either.
      pa::GetTaskResponse got = co_await published.client.get_task(get);
      const pa::Task* stored = std::get_if<pa::Task>(&got);
      EXPECT_TRUE(stored && stored->status.state == pa::TaskState::failed)
          << query << ": "
          << (stored ? stored->to_value().repr() : std::get<pa::JsonRpcErrorResponse>(got).to_value().repr());
      if (stored && stored->status.message) {
        // The stored status and the streamed one must give the same reason, so a client that asks
        // later learns what a listening client saw.
        EXPECT_EQ(text_of(*stored->status.message), text) << query;
      }
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST(A2AExecutorReact, TasksCancelStopsARunningToolAndTheStreamEndsWithOneFinalCanceled) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    // The stream is read by hand here, not with stream_task, because the cancel must be sent
    // between two of its events.
    rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
        published.client.send_message_streaming(send_params(std::vector<std::string>(1, "wait for me")));
    std::vector<std::string> seen;
    std::vector<pa::Event> raw;
    while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
      const pa::Event& event = std::get<pa::Event>(*reply);
      seen.push_back(summary(event));
      raw.push_back(event);
      // This status announces the tool call, so the cancel goes out with a tool in progress and
      // not before the model has answered. Other events are recorded and passed over.
      if (seen.back() != "status working: Processing with tools: wait_for_release") continue;
      pa::TaskIdParams cancel;
      cancel.id = std::get<pa::TaskStatusUpdateEvent>(event).task_id;
      // The cancel is awaited while the stream is still open. The loop then goes on reading, so an
      // update sent after the canceled one would become `seen.back()` and fail the test.
      pa::CancelTaskResponse canceled = co_await published.client.cancel_task(cancel);
      const pa::Task* task = std::get_if<pa::Task>(&canceled);
      EXPECT_TRUE(task && task->status.state == pa::TaskState::canceled);
    }
    EXPECT_EQ(finals(raw), 1) << joined(seen);
    EXPECT_EQ(seen.back(), "status canceled final: Task cancelled successfully by client request.")
        << joined(seen);
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST(A2AExecutorReact, AStreamItsClientClosesLeavesTheRunGoingToItsEnd) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    // Declared outside the inner block because the id found in the stream is needed after the
    // stream is destroyed.
    pa::TaskQueryParams query;
    {
      rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
          published.client.send_message_streaming(send_params(std::vector<std::string>(1, "wait for me")));
      while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
        const pa::Event& event = std::get<pa::Event>(*reply);
        if (summary(event) != "status working: Processing with tools: wait_for_release") continue;
        query.id = std::get<pa::TaskStatusUpdateEvent>(event).task_id;
        // The stream is left with events still to come. Leaving the block then destroys `replies`,
        // which is how this client goes away.
        break;
      }
    }  // the stream goes, its connection closed, while the tool waits
    // The tool is released only once the server has no open connection. Released earlier, the run
    // might end before the server noticed the loss, and the test would prove nothing. The bound is
    // 3000 sleeps of 10 ms, about 30 seconds.
    for (int waited = 0; published.http.open_connections() > 0; ++waited) {
      if (waited == 3000) {
        ADD_FAILURE() << "the server never saw the stream's connection close";
        break;
      }
      co_await rt::sleep(0.01);
    }
    server.release.set();
    // The run goes on to its second model turn and its answer.
    for (int asked = 0;; ++asked) {
      // With the stream gone, asking for the task is how the test learns of its end. An error
      // response makes std::get throw, which ends the test rather than polling on.
      pa::Task task = std::get<pa::Task>(co_await published.client.get_task(query));
      if (pa::is_terminal(task.status.state)) {
        EXPECT_EQ(task.status.state, pa::TaskState::completed);
        // One request asked for the tool and one gave the answer after its result. A count of 1
        // would mean that the run stopped after the tool.
        EXPECT_EQ(server.fake->requests().size(), 2u);
        break;
      }
      if (asked == 3000) {
        ADD_FAILURE() << "the task never ended";
        break;
      }
      co_await rt::sleep(0.01);
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// A "hold" task's stream read to its end: its task id noted at its first status, its last event's
// summary the result.
rt::Awaitable<std::string> held_task(pa::A2AClient& client, std::vector<std::string>* task_ids) {
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
      client.send_message_streaming(send_params(std::vector<std::string>(1, "hold")));
  std::string last;
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
    const pa::Event& event = std::get<pa::Event>(*reply);
    // `last` is empty only before the first event, because a summary is never an empty string. The
    // id is therefore noted at most once per stream, and only when the first event is a status.
    // The caller's vector has to outlive this coroutine.
    if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event); status && last.empty())
      task_ids->push_back(status->task_id);
    last = summary(event);
  }
  co_return last;
}

// Tasks whose blocking tool calls fill every worker, with more calls queued behind them, are
// canceled: each cancel answers canceled, the queued calls never start (neither when the workers
// come free nor while the loop ends), and the loop waits at its end for the running ones alone.
TEST(A2AExecutorReact, ACanceledTasksBlockingCallsThatNoWorkerTookNeverStart) {
  std::promise<void> release;
  // Each running call blocks on its own copy of this shared future, so one set_value frees them
  // all. A plain std::future could not be copied into the tool.
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the tool adds to it on the worker threads while the test's coroutine reads it.
  std::atomic<unsigned> started = 0;
  lc::ToolSchema schema = lc::ToolSchema::Builder("hold").build();
  lc::ToolPtr hold = lc::StructuredTool::from_function(
      "hold", "Holds its worker until released.", std::move(schema), [released, &started](const rt::Map&) {
        ++started;
        // This blocks the worker's thread itself, so cancelling the task cannot cut it short. The
        // call ends only when `release` is set.
        released.wait();
        return rt::Value("held");
      });
  ScriptedReactAgent holder("holder", R"({"rules": [
    {"after_tool": true, "reply": {"content": "Held."}},
    {"reply": {"tool_calls": [{"id": "h1", "name": "hold", "arguments": {}}, {"id": "h2", "name": "hold", "arguments": {}},
                              {"id": "h3", "name": "hold", "arguments": {}}, {"id": "h4", "name": "hold", "arguments": {}}]}}
  ]})",
                            rt::Value::list({rt::Value(hold)}));
  // Taken from the runtime so that the test fits the machine. With 8 workers it makes 8 tasks and
  // 32 calls, of which 8 run and 24 wait in the queue.
  const unsigned workers = rt::detail::worker_count();
  std::vector<std::string> task_ids;
  std::vector<std::string> endings;
  int canceled = 0;
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(holder.agent);
    // As many tasks as workers, four calls each: three in four calls wait for a worker.
    std::vector<rt::Task<std::string>> streams;
    for (unsigned i = 0; i < workers; ++i)
      streams.push_back(rt::spawn(held_task(published.client, &task_ids)));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // for a regression
    while (started < workers && std::chrono::steady_clock::now() < bound) co_await rt::sleep(0.01);
    if (started < workers) co_return false;  // the end of the test says why
    for (const std::string& id : task_ids) {
      pa::TaskIdParams cancel;
      cancel.id = id;
      pa::CancelTaskResponse response = co_await published.client.cancel_task(cancel);
      const pa::Task* task = std::get_if<pa::Task>(&response);
      if (task && task->status.state == pa::TaskState::canceled) ++canceled;
    }
    // Set only after every cancel was answered. The workers now come free with the queued calls
    // already canceled, and any of those that still started would push `started` above `workers`.
    release.set_value();
    for (rt::Task<std::string>& stream : streams) endings.push_back(co_await stream.wait());
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
  EXPECT_EQ(canceled, static_cast<int>(workers));
  for (const std::string& ending : endings)
    EXPECT_EQ(ending, "status canceled final: Task cancelled successfully by client request.");
  // Read after rt::run has returned, so a call that started while the loop was ending is counted
  // too. With 8 workers the count must be 8, not 32.
  EXPECT_EQ(started.load(), workers);  // of 4 x workers calls
}

TEST(A2AExecutorReact, TheExchangeIsSavedToMemoryBeforeTheTaskCompletes) {
  // Shared between the test and the backend's create function, so what was saved can be read after
  // the server is gone.
  auto memory = std::make_shared<graph_agent_test::RecordingMemory>();
  ornil_agents::memory::MemoryFactory::register_backend(
      "recording", {.validate_env = nullptr, .create = [memory](const rt::Map&) { return memory; }});
  // Recall gives the query back as it came.
  auto previous =
      ornil_agents::agent::set_memory_recall_agent_factory([](ornil_agents::agent::MemoryRecallAgentParams) {
        return std::make_shared<agent_test::ProbeAgent>(agent_test::named("recall"));
      });
  {
    // The setting picks the backend by the name registered above, so the registration has to come
    // first. The block destroys the server before the backend and the recall factory are taken
    // away again.
    ReactA2AServer server(rt::Map{{"memory_backend", "recording"}});
    rt::run([&]() -> rt::Awaitable<bool> {
      PublishedAgent published(server.agent);
      StreamedTask task = co_await stream_task(published.client, "What is the weather in Paris?");
      EXPECT_EQ(task.events.back(), "status completed final: Task completed successfully.")
          << joined(task.events);
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return true;
    }());
  }
  // The registration and the recall factory are set through static state, so both are put back
  // here. Otherwise later tests in the same process would run with them.
  ornil_agents::memory::MemoryFactory::unregister_backend("recording");
  ornil_agents::agent::set_memory_recall_agent_factory(std::move(previous));
  // Exactly one save for the exchange. The ASSERT also guards the `saved[0]` reads below.
  ASSERT_EQ(memory->saved.size(), 1u);
  EXPECT_EQ(memory->saved[0].at("user_text"), rt::Value("What is the weather in Paris?"));
  EXPECT_EQ(memory->saved[0].at("ai_text"), rt::Value("Paris is sunny."));
}

// The step ids of a task's status updates, and the steps its updates say they follow.
struct Steps {
  std::set<std::string> own;
  std::set<std::string> followed;
};

// Both results are sets, so a step that several updates name counts once. Updates without
// metadata, and values of another kind than the one expected, add nothing.
Steps steps_of(const StreamedTask& task) {
  Steps out;
  for (const pa::Event& event : task.raw) {
    const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event);
    if (!status || !status->metadata) continue;
    if (rt::Value id = status->metadata->get("step_id"); id.is_text()) out.own.insert(id.as_text());
    if (rt::Value previous = status->metadata->get("previous_step_ids"); previous.is_list())
      for (const rt::Value& id : previous.as_list()) out.followed.insert(id.str());
  }
  return out;
}

TEST(A2AExecutorReact, TwoTasksAtOnceKeepTheirEventsAnswersAndStepsApart) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    // Both streams are spawned before either is awaited, so the two runs overlap on one server and
    // one client. Awaiting one before starting the other would test nothing about keeping them
    // apart.
    rt::Task<StreamedTask> paris = rt::spawn(stream_task(published.client, "What is the weather in Paris?"));
    rt::Task<StreamedTask> rome = rt::spawn(stream_task(published.client, "What is the weather in Rome?"));
    const StreamedTask a = co_await paris.wait();
    const StreamedTask b = co_await rome.wait();
    for (const auto& [task, city, other] :
         {std::tuple(&a, "Paris", "Rome"), std::tuple(&b, "Rome", "Paris")}) {
      EXPECT_EQ(finals(task->raw), 1) << joined(task->events);
      EXPECT_EQ(task->events.back(), "status completed final: Task completed successfully.");
      // The other city may not occur in any event, whether a status, an artifact or a piece of the
      // answer.
      for (const std::string& event : task->events) EXPECT_EQ(event.find(other), std::string::npos) << event;
      EXPECT_TRUE(
          in_order(task->events, {"artifact reading.txt append=- last=-: " + std::string(city) + ": " +
                                  (std::string(city) == "Paris" ? "sunny, 22C" : "cloudy, 18C")}))
          << joined(task->events);
    }
    // Each task's updates follow only steps that task announced (step ids count per task).
    for (const StreamedTask* task : {&a, &b}) {
      const Steps steps = steps_of(*task);
      // Without this check the loop below would pass on an empty set and prove nothing.
      EXPECT_FALSE(steps.followed.empty()) << joined(task->events);
      for (const std::string& id : steps.followed) EXPECT_TRUE(steps.own.count(id)) << id;
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

}  // namespace

namespace {

// A turn of a blocking and an asynchronous tool that run out of memory beside one that answers:
// the model is given all three results, and the served task completes.
TEST(A2AExecutorReact, ToolsOutOfMemoryAreTheirCallsResultsAndTheTaskCompletes) {
  // The first model turn asks for all three calls at once, so the two failures happen beside a
  // call that succeeds. The rule marked `after_tool` gives the answer once results are there.
  constexpr const char* script = R"({"rules": [
    {"contains": "weather", "after_tool": true, "reply": {"content": "Paris is sunny."}},
    {"contains": "weather", "reply": {"tool_calls": [
      {"id": "call_blocking", "name": "blocking_alloc", "arguments": {}},
      {"id": "call_async", "name": "async_alloc", "arguments": {}},
      {"id": "call_paris", "name": "get_weather", "arguments": {"city": "Paris"}}]}}
  ]})";
  lc::ToolPtr blocking = lc::StructuredTool::from_function(
      "blocking_alloc", "Runs out of memory.", lc::ToolSchema::Builder("blocking_alloc").build(),
      [](const rt::Map&) -> rt::Value { throw std::bad_alloc(); });
  lc::ToolPtr asynchronous = lc::StructuredTool::from_function(
      "async_alloc", "Runs out of memory later.", lc::ToolSchema::Builder("async_alloc").build(),
      [](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
        // The coroutine suspends once before it throws, so the error comes out of a resumed
        // awaitable and not out of the first step of the call.
        co_await rt::sleep(0);
        throw std::bad_alloc();
      });
  ScriptedReactAgent scripted(
      "weather", script,
      rt::Value::list({rt::Value(blocking), rt::Value(asynchronous), rt::Value(reporting_weather_tool())}));
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(scripted.agent);
    StreamedTask task = co_await stream_task(published.client, "What is the weather?");
    EXPECT_EQ(task.events.back(), "status completed final: Task completed successfully.")
        << joined(task.events);
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
  const std::vector<ornil::fakes::RecordedRequest> requests = scripted.fake->requests();
  // The first request led to the tool calls and the second carries their results. The ASSERT keeps
  // `requests[1]` within range.
  ASSERT_EQ(requests.size(), 2u);
  // Keyed by call id, so the check does not depend on the order in which the three results were
  // put into the request.
  std::map<std::string, std::string> results;
  for (const rt::Value& message : requests[1].body.get("messages").as_list())
    if (message.get("role") == rt::Value("tool"))
      results[message.get("tool_call_id").as_text()] = message.get("content").str();
  EXPECT_EQ(results, (std::map<std::string, std::string>{
                         {"call_blocking", "Error executing tool 'blocking_alloc': std::bad_alloc"},
                         {"call_async", "Error executing tool 'async_alloc': std::bad_alloc"},
                         {"call_paris", "Paris is sunny, 22C"}}));
}

}  // namespace
