// tasks/cancel meeting the rest of a task's life on our server: another cancel, the end of the
// run, a message that continues the task. A task that has ended never changes, and a cancel says
// so (-32002) rather than answering success.
#include <gtest/gtest.h>

#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/async/timeout.hpp"
#include "served_agent.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;

// A store elsewhere, whose saves wait while `holding` is set: it falls behind the run, and a
// reader sees the task as last saved.
class LaggingStore : public TaskStore {
 public:
  bool holding = false;
  int waiting = 0;  // saves held back now
  rt::Event released;

  rt::Awaitable<void> save(Task task) override {
    if (holding) {
      ++waiting;
      co_await released.wait();
      --waiting;
    }
    co_await tasks_.save(std::move(task));
  }
  rt::Awaitable<std::optional<Task>> get(std::string task_id) override {
    co_return co_await tasks_.get(std::move(task_id));
  }
  rt::Awaitable<void> remove(std::string task_id) override { co_await tasks_.remove(std::move(task_id)); }

 private:
  InMemoryTaskStore tasks_;
};

// The scripted agent behind our server, over the lagging store.
struct Served {
  Served()
      : agent(std::make_shared<ScriptedAgent>()),
        store(std::make_shared<LaggingStore>()),
        handler(std::make_shared<DefaultRequestHandler>(agent, store)),
        http(rt::current_executor()),
        url("http://127.0.0.1:" + std::to_string(http.start()) + "/"),
        client(url) {
    A2AApplication(scripted_card(url), handler).add_routes(http);
  }
  std::shared_ptr<ScriptedAgent> agent;
  std::shared_ptr<LaggingStore> store;
  std::shared_ptr<DefaultRequestHandler> handler;
  rt::HttpServer http;
  std::string url;
  A2AClient client;
};

template <class Body>
void with_served(Body body) {
  rt::run([&]() -> rt::Awaitable<bool> {
    Served served;
    co_await body(served);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// Waits (a bounded while) until `done` holds.
template <class Done>
rt::Awaitable<bool> until(Done done) {
  for (int i = 0; i < 5000 && !done(); ++i) co_await rt::sleep(0.001);
  co_return done();
}

TaskIdParams id_params(const std::string& id) {
  TaskIdParams params;
  params.id = id;
  return params;
}

rt::Awaitable<CancelTaskResponse> cancel(A2AClient& client, std::string id) {
  co_return co_await client.cancel_task(id_params(id));
}

std::string outcome(const CancelTaskResponse& response) {
  if (const auto* task = std::get_if<Task>(&response)) return std::string(rt::to_string(task->status.state));
  return std::to_string(std::get<JsonRpcErrorResponse>(response).error.code);
}

std::string streamed_kind_and_state(const Event& event) {
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event))
    return "status:" + std::string(rt::to_string(status->status.state)) + (status->final ? ":final" : "");
  return std::holds_alternative<TaskArtifactUpdateEvent>(event) ? "artifact" : "other";
}

rt::Awaitable<std::vector<std::string>> rest_of(rt::AsyncStream<SendStreamingMessageResponse>& events) {
  std::vector<std::string> rest;
  while (auto reply = co_await events.next())
    rest.push_back(streamed_kind_and_state(std::get<Event>(*reply)));
  co_return rest;
}

rt::Awaitable<Task> stored(Served& served, const std::string& id) {
  TaskQueryParams query;
  query.id = id;
  GetTaskResponse got = co_await served.client.get_task(query);
  co_return std::get<Task>(got);
}

// The texts of the status messages a task went through, history included.
std::vector<std::string> status_texts(const Task& task) {
  std::vector<std::string> out;
  for (const Message& message : task.history.value_or(std::vector<Message>{}))
    if (message.role == Role::agent) out.push_back(get_text_parts(message.parts).at(0));
  if (task.status.message) out.push_back(get_text_parts(task.status.message->parts).at(0));
  return out;
}

TEST(A2AServerCancel, ConcurrentCancelsOfOneTaskShareTheFirstOnesOutcome) {
  with_served([](Served& served) -> rt::Awaitable<void> {
    rt::Event slow_cancel;
    served.agent->cancel_gate = &slow_cancel;
    auto events = served.client.send_message_streaming(user_text("wait"));
    const std::string task_id = co_await read_until_working(events);
    rt::Task<CancelTaskResponse> first = rt::spawn(cancel(served.client, task_id));
    const bool asked = co_await until([&] { return served.agent->cancels == 1; });
    EXPECT_TRUE(asked);
    // Two more while the first waits for the agent, straight to the handler so that they surely
    // come meanwhile.
    rt::Task<Task> second = rt::spawn(served.handler->on_cancel_task(id_params(task_id)));
    rt::Task<Task> third = rt::spawn(served.handler->on_cancel_task(id_params(task_id)));
    co_await rt::sleep(0.05);
    slow_cancel.set();
    const CancelTaskResponse a = co_await first.wait();
    EXPECT_EQ(outcome(a), "canceled");
    for (rt::Task<Task>* other : {&second, &third}) {
      const Task task = co_await other->wait();
      EXPECT_EQ(task.status.state, TaskState::canceled);
      if (std::holds_alternative<Task>(a)) {
        EXPECT_EQ(task.to_value(), std::get<Task>(a).to_value());
      }
    }
    EXPECT_EQ(served.agent->cancels, 1);  // the agent was asked once
    const std::vector<std::string> rest = co_await rest_of(events);
    EXPECT_EQ(rest, std::vector<std::string>{"status:canceled:final"});
    // Once it has ended, a cancel is refused.
    const CancelTaskResponse again = co_await cancel(served.client, task_id);
    EXPECT_EQ(outcome(again), "-32002");
  });
}

// The store lags behind the run: the cancel reads the task still working while the run's final
// completed update waits to be stored, and the agent, still cleaning up, answers the cancel with a
// canceled update. That update comes after the run's final: it is neither stored nor sent, and
// the cancel is refused.
TEST(A2AServerCancel, ACancelThatMeetsTheRunsEndLeavesTheTaskAsItEnded) {
  with_served([](Served& served) -> rt::Awaitable<void> {
    rt::Event cleaning_up;
    served.agent->linger = &cleaning_up;
    auto events = served.client.send_message_streaming(user_text("gate"));
    const std::string task_id = co_await read_until_working(events);
    auto watching = served.client.resubscribe(id_params(task_id));
    co_await watching.next();  // the task as stored
    served.store->holding = true;
    served.agent->gate.set();
    co_await served.agent->finished.wait();  // the artifact and the completed update are queued
    const bool lagging = co_await until([&] { return served.store->waiting == 1; });
    EXPECT_TRUE(lagging);
    rt::Task<CancelTaskResponse> canceling = rt::spawn(cancel(served.client, task_id));
    const bool asked = co_await until([&] { return served.agent->cancels == 1; });
    EXPECT_TRUE(asked);
    served.store->holding = false;
    served.store->released.set();
    cleaning_up.set();
    const CancelTaskResponse refused = co_await canceling.wait();
    EXPECT_EQ(outcome(refused), "-32002");

    const std::vector<std::string> ended{"artifact", "status:completed:final"};
    const std::vector<std::string> streamed = co_await rest_of(events);
    const std::vector<std::string> watched = co_await rest_of(watching);
    EXPECT_EQ(streamed, ended);
    EXPECT_EQ(watched, ended);
    const Task task = co_await stored(served, task_id);
    EXPECT_EQ(task.status.state, TaskState::completed);
    EXPECT_EQ(status_texts(task), std::vector<std::string>{"done"});
  });
}

// A task waiting for input has no run to stop: once the agent accepts the cancel the task is
// canceled, whether the agent says so or not; unless the task moved on while the agent answered.
TEST(A2AServerCancel, ATaskWithoutARunIsCanceledUnlessItMovesOnMeanwhile) {
  with_served([](Served& served) -> rt::Awaitable<void> {
    for (bool reports : {true, false}) {
      const std::string id = reports ? "t-reported" : "t-quiet";
      Task waiting;
      waiting.id = id;
      waiting.context_id = "c";
      waiting.status.state = TaskState::input_required;
      co_await served.store->save(waiting);
      served.agent->cancel_reports = reports;
      const CancelTaskResponse canceled = co_await cancel(served.client, id);
      EXPECT_EQ(outcome(canceled), "canceled") << id;
      const Task task = co_await stored(served, id);
      EXPECT_EQ(task.status.state, TaskState::canceled) << id;
    }
    served.agent->cancel_reports = true;

    // While the agent takes its time over the cancel, a message continues the task and its run
    // completes it: the cancel finds the task ended and leaves it so.
    Task waiting;
    waiting.id = "t-moved";
    waiting.context_id = "c";
    waiting.status.state = TaskState::input_required;
    co_await served.store->save(waiting);
    rt::Event slow_cancel;
    served.agent->cancel_gate = &slow_cancel;
    rt::Task<CancelTaskResponse> canceling = rt::spawn(cancel(served.client, "t-moved"));
    const bool asked = co_await until([&] { return served.agent->cancels == 3; });
    EXPECT_TRUE(asked);
    SendMessageResponse more = co_await served.client.send_message(user_text("more", "t-moved"));
    EXPECT_EQ(std::get<Task>(more).status.state, TaskState::completed);
    slow_cancel.set();
    const CancelTaskResponse refused = co_await canceling.wait();
    EXPECT_EQ(outcome(refused), "-32002");
    const Task task = co_await stored(served, "t-moved");
    EXPECT_EQ(task.status.state, TaskState::completed);
    EXPECT_EQ(task.artifacts.value_or(std::vector<Artifact>{}).size(), 1u);
  });
}

}  // namespace
