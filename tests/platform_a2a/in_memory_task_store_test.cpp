// The in-memory task store: ended tasks kept as their JSON text read back as they were saved.
#include <gtest/gtest.h>

#include "platform/a2a/server/in_memory_task_store.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;

// A task with every kind of content a task holds: parts of each kind, optional fields set and
// empty, and metadata of every value JSON has, some of it made in code rather than read.
Task full_task(TaskState state) {
  Task task = Task::model_validate(json(R"({
    "kind": "task", "id": "t1", "contextId": "c1",
    "status": {"state": "working", "timestamp": "2026-12-16T10:00:00.000000+00:00",
               "message": {"kind": "message", "role": "agent", "messageId": "m2", "parts": [
                 {"kind": "text", "text": "done \"quoted\"\nnext line, 天気"}]}},
    "history": [
      {"kind": "message", "role": "user", "messageId": "m1", "taskId": "t1", "contextId": "c1",
       "referenceTaskIds": ["t0"], "extensions": [], "metadata": {},
       "parts": [{"kind": "text", "text": "hi", "metadata": {"k": null}},
                 {"kind": "file", "file": {"bytes": "aGk=", "mimeType": "text/plain", "name": "a.txt"}},
                 {"kind": "file", "file": {"uri": "https://example.com/a.png"}},
                 {"kind": "data", "data": {"list": [1, 2.5, "x", true, null, {"deep": [[]]}]}}]}],
    "artifacts": [
      {"artifactId": "a1", "name": "answer", "description": "the answer", "extensions": ["e"],
       "parts": [{"kind": "text", "text": "part one"}], "metadata": {"n": -9007199254740993}}],
    "metadata": {"empty": {}, "none": null}})"));
  task.status.state = state;
  rt::Map& metadata = *task.metadata;
  metadata.set("whole double", 2.0);
  metadata.set("small double", 1e-300);
  metadata.set("int", int64_t{42});
  metadata.set("text", "ünïcode\t\u0001");
  metadata.set("list", rt::Value::list({rt::Value(false), rt::Value(0.1)}));
  return task;
}

TEST(InMemoryTaskStore, EveryReadOfAnEndedTaskGivesTheTaskAsSaved) {
  rt::run([]() -> rt::Awaitable<bool> {
    const std::vector<TaskState> ended = {TaskState::completed, TaskState::canceled, TaskState::failed,
                                          TaskState::rejected};
    for (TaskState state : ended) {
      SCOPED_TRACE(std::string(rt::to_string(state)));
      InMemoryTaskStore store;
      const Task task = full_task(state);
      co_await store.save(task);
      std::optional<Task> read = co_await store.get("t1");
      EXPECT_EQ(read, task);
      // Equal numbers of two kinds compare equal: the kinds are checked apart.
      EXPECT_TRUE(read->metadata->at("whole double").is_double());
      EXPECT_TRUE(read->metadata->at("int").is_int());
      std::shared_ptr<const Task> shared = co_await store.get_shared("t1");
      EXPECT_EQ(*shared, task);

      auto snapshot = std::make_shared<const Task>(full_task(state));
      co_await store.save_shared(snapshot);
      read = co_await store.get("t1");
      EXPECT_EQ(read, task);
      shared = co_await store.get_shared("t1");
      EXPECT_EQ(*shared, task);
      EXPECT_NE(shared, snapshot);  // read from its text: the snapshot itself is not kept

      co_await store.remove("t1");
      EXPECT_EQ(store.ended_task_bytes(), 0U);
      EXPECT_FALSE(co_await store.get("t1"));
      EXPECT_FALSE(co_await store.get_shared("t1"));
    }
    co_return true;
  }());
}

// A task of a long turn, a history of a message for each tool call, is written as its text on a
// worker: the loop runs its other work before the save returns, and the task reads back whole.
TEST(InMemoryTaskStore, ALongEndedTaskIsWrittenWhileTheLoopRunsOn) {
  rt::run([]() -> rt::Awaitable<bool> {
    Task task = full_task(TaskState::completed);
    const Message first = task.history->front();
    for (int i = 0; i < 1000; ++i) {
      Message message = first;
      message.message_id = "call " + std::to_string(i);
      task.history->push_back(std::move(message));
    }
    InMemoryTaskStore store;
    bool other_ran = false;
    auto other_work = [](bool& ran) -> rt::Awaitable<void> {
      ran = true;
      co_return;
    };
    rt::Task<void> other = rt::spawn(other_work(other_ran));
    auto snapshot = std::make_shared<const Task>(task);
    co_await store.save_shared(snapshot);
    EXPECT_TRUE(other_ran);
    std::shared_ptr<const Task> read = co_await store.get_shared("t1");
    EXPECT_NE(read, snapshot);  // kept as its text
    EXPECT_EQ(*read, task);
    // and counted against the bound with its text (a thousand messages: far more than its entry)
    EXPECT_GT(store.ended_task_bytes(), 100 * InMemoryTaskStore::kEntryBytes);
    co_await other.wait();
    co_return true;
  }());
}

TEST(InMemoryTaskStore, TasksGoingOnAndTasksTheWriterRefusesStaySnapshots) {
  rt::run([]() -> rt::Awaitable<bool> {
    InMemoryTaskStore store;
    const std::vector<TaskState> going_on_states = {TaskState::working, TaskState::input_required,
                                                    TaskState::submitted};
    for (TaskState state : going_on_states) {
      auto going_on = std::make_shared<const Task>(full_task(state));
      co_await store.save_shared(going_on);
      EXPECT_EQ(co_await store.get_shared("t1"), going_on);
    }

    Task refused = full_task(TaskState::completed);
    refused.metadata->set("bytes", std::string("\xff\xfe"));  // not UTF-8: no JSON text
    auto kept = std::make_shared<const Task>(refused);
    co_await store.save_shared(kept);
    EXPECT_EQ(co_await store.get_shared("t1"), kept);
    EXPECT_EQ(co_await store.get("t1"), refused);

    // An ended task saved over a going one replaces it, and the other way round.
    co_await store.save(full_task(TaskState::completed));
    EXPECT_EQ((co_await store.get("t1"))->status.state, TaskState::completed);
    co_await store.save(full_task(TaskState::working));
    EXPECT_EQ((co_await store.get("t1"))->status.state, TaskState::working);
    EXPECT_EQ(store.size(), 1U);
    EXPECT_EQ(store.ended_task_bytes(), 0U);  // a task going on again is no longer counted as ended
    co_return true;
  }());
}

// A task of that id and state whose one artifact holds `size` bytes of text.
Task sized_task(const std::string& id, TaskState state, std::size_t size = 1000) {
  Task task;
  task.id = id;
  task.context_id = "c";
  task.status.state = state;
  TextPart text;
  text.text = std::string(size, 'x');
  Artifact artifact;
  artifact.artifact_id = "a";
  artifact.parts.emplace_back(std::move(text));
  task.artifacts.emplace({std::move(artifact)});
  return task;
}

TEST(InMemoryTaskStore, PastItsBoundTheTasksThatEndedLongestAgoGoAndThoseGoingOnStay) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
  rt::run([]() -> rt::Awaitable<bool> {
    // Every ended task of a two-character id weighs the same; the bound holds three of them.
    InMemoryTaskStore measure;
    co_await measure.save(sized_task("e0", TaskState::completed));
    const std::size_t one = measure.ended_task_bytes();
    EXPECT_GT(one, 1000 + InMemoryTaskStore::kEntryBytes);
    InMemoryTaskStore store({.max_ended_task_bytes = 3 * one + one / 2});

    // Tasks that may still change are never let go, however large, and not counted.
    const std::vector<TaskState> going_on = {TaskState::submitted, TaskState::working,
                                             TaskState::input_required};
    for (std::size_t i = 0; i < going_on.size(); ++i)
      co_await store.save(sized_task("g" + std::to_string(i), going_on[i], 10 * one));
    EXPECT_EQ(store.ended_task_bytes(), 0U);

    const std::vector<TaskState> ended = {TaskState::completed, TaskState::failed, TaskState::canceled,
                                          TaskState::rejected};
    for (int i = 0; i < 8; ++i) {
      co_await store.save_shared(
          std::make_shared<const Task>(sized_task("e" + std::to_string(i), ended[i % 4])));
      for (int kept = 0; kept <= i; ++kept)
        EXPECT_EQ(co_await store.get_shared("e" + std::to_string(kept)) != nullptr, kept > i - 3)
            << "after e" << i << ", e" << kept;
      EXPECT_LE(store.ended_task_bytes(), 3 * one + one / 2);
    }
    EXPECT_FALSE(co_await store.get("e0"));
    for (std::size_t i = 0; i < going_on.size(); ++i)
      EXPECT_TRUE(co_await store.get("g" + std::to_string(i)));

    // A task going on that ends is counted from its end, as the newest.
    co_await store.save(sized_task("g1", TaskState::completed));
    co_await store.save(sized_task("e9", TaskState::completed));
    co_await store.save(sized_task("e10", TaskState::completed));
    EXPECT_TRUE(co_await store.get("g1"));
    EXPECT_FALSE(co_await store.get("e7"));
    EXPECT_EQ(store.size(), 5U);  // g0, g2, g1, e9, e10
    co_return true;
  }());
  // Once for the whole spell of letting go.
  const auto warnings = logs.messages(rt::logging::WARNING);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_NE(warnings[0].find("Letting go of the tasks that ended longest ago"), std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("max_ended_task_bytes ("), std::string::npos) << warnings[0];
}

TEST(InMemoryTaskStore, TheLastToEndIsKeptAloneAndANewSpellOfLettingGoIsToldAgain) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
  rt::run([&]() -> rt::Awaitable<bool> {
    InMemoryTaskStore measure;
    co_await measure.save(sized_task("e0", TaskState::completed));
    const std::size_t one = measure.ended_task_bytes();
    InMemoryTaskStore store({.max_ended_task_bytes = 4 * one});
    const auto fill = [&](char from) -> rt::Awaitable<void> {
      for (char id = from; id < from + 6; ++id)
        co_await store.save(sized_task(std::string("e") + id, TaskState::completed));
    };
    co_await fill('a');  // e{c..f} kept
    EXPECT_EQ(logs.messages(rt::logging::WARNING).size(), 1U);

    // The task that ended last is kept even when it alone is past the bound, until another ends.
    co_await store.save(sized_task("big", TaskState::completed, 10 * one));
    EXPECT_TRUE(co_await store.get("big"));
    EXPECT_FALSE(co_await store.get("ef"));
    EXPECT_EQ(store.size(), 1U);
    co_await store.save(sized_task("en", TaskState::completed));
    EXPECT_FALSE(co_await store.get("big"));
    EXPECT_TRUE(co_await store.get("en"));
    EXPECT_EQ(store.ended_task_bytes(), one);
    EXPECT_EQ(logs.messages(rt::logging::WARNING).size(), 1U);

    // Back under half the bound, the spell has ended: the next one is told again.
    co_await fill('p');
    EXPECT_EQ(logs.messages(rt::logging::WARNING).size(), 2U);

    // Without a bound every task is kept.
    InMemoryTaskStore unbounded({.max_ended_task_bytes = 0});
    for (int i = 0; i < 20; ++i)
      co_await unbounded.save(sized_task("u" + std::to_string(i), TaskState::completed));
    EXPECT_EQ(unbounded.size(), 20U);
    co_return true;
  }());
  EXPECT_EQ(logs.messages(rt::logging::WARNING).size(), 2U);
}

}  // namespace
