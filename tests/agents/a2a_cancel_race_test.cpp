// Cancels racing a served task's end, over loopback: the ReAct agent on the scripted model server,
// published with to_a2a over a task store that lags a turn behind each save, as a store elsewhere
// does. However the cancels fall, a task ends once: one final event, nothing after it, the stored
// task as its stream ended, and a cancel answers success only when it canceled the task.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/a2a/server/in_memory_task_store.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "tests/agents/react_a2a_server.hpp"

namespace {

using namespace executor_test;

// Keeps copies, each save a turn of the loop late: a reader sees the task as last saved.
class LaggingStore : public pa::TaskStore {
 public:
  rt::Awaitable<void> save(pa::Task task) override {
    co_await rt::sleep(0);
    co_await tasks_.save(std::move(task));
  }
  rt::Awaitable<std::optional<pa::Task>> get(std::string task_id) override {
    co_return co_await tasks_.get(std::move(task_id));
  }
  rt::Awaitable<void> remove(std::string task_id) override { co_await tasks_.remove(std::move(task_id)); }

 private:
  pa::InMemoryTaskStore tasks_;
};

// The agent published with to_a2a over the lagging store; build it inside a running loop.
struct LaggingPublished {
  explicit LaggingPublished(const std::shared_ptr<ornil_agents::agent::BaseAgent>& agent)
      : http(rt::current_executor()), url("http://127.0.0.1:" + std::to_string(http.start()) + "/") {
    ornil_agents::agent::A2AOptions options;
    options.task_store = std::make_shared<LaggingStore>();
    agent->to_a2a(a2a_test::echo_card(url), options).install(http);
  }
  rt::HttpServer http;
  std::string url;
};

// A cancel on a connection of its own: "canceled: <status text>", or the error's code.
rt::Awaitable<std::string> cancel(std::string url, std::string task_id) {
  pa::A2AClient client(url);
  pa::TaskIdParams params;
  params.id = std::move(task_id);
  pa::CancelTaskResponse response = co_await client.cancel_task(params);
  if (const auto* error = std::get_if<pa::JsonRpcErrorResponse>(&response))
    co_return std::to_string(error->error.code);
  const pa::Task& task = std::get<pa::Task>(response);
  co_return std::string(rt::to_string(task.status.state)) + ": " +
      (task.status.message ? text_of(*task.status.message) : "");
}

rt::Awaitable<pa::Task> stored(const std::string& url, std::string task_id) {
  pa::A2AClient client(url);
  pa::TaskQueryParams query;
  query.id = std::move(task_id);
  pa::GetTaskResponse got = co_await client.get_task(query);
  co_return std::get<pa::Task>(got);
}

// What a client saw of one task: its events as summaries, the index of the first final one.
struct Seen {
  std::vector<std::string> events;
  std::optional<std::size_t> first_final;
  std::string task_id;

  void add(const pa::Event& event) {
    if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event)) {
      task_id = status->task_id;
      if (status->final && !first_final) first_final = events.size();
    }
    if (const auto* task = std::get_if<pa::Task>(&event)) {
      task_id = task->id;
      if (pa::is_terminal(task->status.state) && !first_final) first_final = events.size();
    }
    events.push_back(std::holds_alternative<pa::Task>(event) ? "task" : summary(event));
  }
  // The one final event is the last: nothing came after the task's end.
  bool ends_once() const { return first_final && *first_final + 1 == events.size(); }
  const std::string& final_event() const { return events.at(*first_final); }
};

// "status <state> final: <text>" for the stored task, as its stream's final event reads.
std::string as_final(const pa::Task& task) {
  return "status " + std::string(rt::to_string(task.status.state)) +
         " final: " + (task.status.message ? text_of(*task.status.message) : "");
}

// The status texts a task's history keeps about cancellation: none, when one status ended it.
std::size_t cancel_texts_in_history(const pa::Task& task) {
  std::size_t count = 0;
  for (const pa::Message& message : task.history.value_or(std::vector<pa::Message>{}))
    if (text_of(message).find("ancel") != std::string::npos) ++count;
  return count;
}

struct Raced {
  Seen seen;
  std::vector<std::string> cancels;
};

// One question whose stream sends two cancels at once when it has seen `at` events (at its end,
// when it has fewer): the later, the closer the cancels come to the run's end.
rt::Awaitable<Raced> race_one(std::string url, std::size_t at) {
  Raced out;
  pa::A2AClient client(url);
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies = client.send_message_streaming(
      send_params(std::vector<std::string>(1, "What is the weather in Paris?")));
  std::vector<rt::Task<std::string>> cancels;
  auto send_cancels = [&] {
    for (int i = 0; i < 2; ++i) cancels.push_back(rt::spawn(cancel(url, out.seen.task_id)));
  };
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
    out.seen.add(std::get<pa::Event>(*reply));
    if (cancels.empty() && out.seen.events.size() == at) send_cancels();
  }
  if (cancels.empty()) send_cancels();
  for (rt::Task<std::string>& pending : cancels) out.cancels.push_back(co_await pending.wait());
  co_return out;
}

TEST(A2ACancelRace, TwoCancelsAtOnceAgreeWithHowTheTaskEnded) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    LaggingPublished published(server.agent);
    constexpr int kTasks = 90;
    std::vector<rt::Task<Raced>> running;
    for (int i = 0; i < kTasks; ++i) running.push_back(rt::spawn(race_one(published.url, 3 + i % 9)));
    for (rt::Task<Raced>& task : running) {
      const Raced raced = co_await task.wait();
      const Seen& seen = raced.seen;
      const std::string context = joined(seen.events) + "cancels: " + joined(raced.cancels);
      EXPECT_TRUE(seen.ends_once()) << context;
      EXPECT_EQ(raced.cancels.size(), 2u) << context;
      if (!seen.ends_once()) continue;
      const pa::Task task_now = co_await stored(published.url, seen.task_id);
      EXPECT_EQ(as_final(task_now), seen.final_event()) << context;
      EXPECT_EQ(cancel_texts_in_history(task_now), 0u) << context;
      const std::string success = "canceled: Task cancelled successfully by client request.";
      if (seen.final_event() == "status completed final: Task completed successfully.") {
        for (const std::string& answer : raced.cancels) EXPECT_EQ(answer, "-32002") << context;
      } else {
        EXPECT_EQ(seen.final_event(), "status canceled final: Task cancelled successfully by client request.")
            << context;
        // The cancel that ended the task says so; the other shared its outcome or came after the end.
        EXPECT_NE(std::find(raced.cancels.begin(), raced.cancels.end(), success), raced.cancels.end())
            << context;
        for (const std::string& answer : raced.cancels)
          EXPECT_TRUE(answer == success || answer == "-32002") << context;
      }
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

rt::Awaitable<Seen> resubscribe(std::string url, std::string task_id) {
  Seen seen;
  pa::A2AClient client(url);
  pa::TaskIdParams params;
  params.id = std::move(task_id);
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies = client.resubscribe(params);
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next())
    seen.add(std::get<pa::Event>(*reply));
  co_return seen;
}

// Many cancels and resubscriptions at once on one running task: one of the cancels stops it, the
// others share that outcome (or, come after the end, are refused), and no one sees the task change
// after its end.
TEST(A2ACancelRace, AStormOfCancelsAndResubscriptionsEndsTheTaskOnce) {
  ReactA2AServer server;
  rt::run([&]() -> rt::Awaitable<bool> {
    LaggingPublished published(server.agent);
    pa::A2AClient client(published.url);
    rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
        client.send_message_streaming(send_params(std::vector<std::string>(1, "wait for me")));
    Seen streamed;
    while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
      streamed.add(std::get<pa::Event>(*reply));
      if (streamed.events.back() == "status working: Processing with tools: wait_for_release") break;
    }
    constexpr int kEach = 100;
    std::vector<rt::Task<std::string>> cancels;
    std::vector<rt::Task<Seen>> watchers;
    for (int i = 0; i < kEach; ++i) {
      watchers.push_back(rt::spawn(resubscribe(published.url, streamed.task_id)));
      cancels.push_back(rt::spawn(cancel(published.url, streamed.task_id)));
    }
    while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next())
      streamed.add(std::get<pa::Event>(*reply));
    const std::string text = "Task cancelled successfully by client request.";
    const std::string ended = "status canceled final: " + text;
    EXPECT_TRUE(streamed.ends_once()) << joined(streamed.events);
    if (streamed.ends_once()) {
      EXPECT_EQ(streamed.final_event(), ended) << joined(streamed.events);
    }

    std::vector<std::string> answers;
    for (rt::Task<std::string>& pending : cancels) answers.push_back(co_await pending.wait());
    const auto successes = std::count(answers.begin(), answers.end(), "canceled: " + text);
    EXPECT_GE(successes, 1) << joined(answers);
    EXPECT_EQ(successes + std::count(answers.begin(), answers.end(), "-32002"), kEach) << joined(answers);
    for (rt::Task<Seen>& pending : watchers) {
      const Seen seen = co_await pending.wait();
      EXPECT_EQ(seen.events.at(0), "task") << joined(seen.events);
      EXPECT_TRUE(seen.ends_once()) << joined(seen.events);
      if (seen.ends_once() && seen.final_event() != "task") {
        EXPECT_EQ(seen.final_event(), ended) << joined(seen.events);
      }
    }
    const pa::Task task_now = co_await stored(published.url, streamed.task_id);
    EXPECT_EQ(as_final(task_now), ended);
    EXPECT_EQ(cancel_texts_in_history(task_now), 0u) << task_now.to_value().repr();
    server.release.set();
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

}  // namespace
