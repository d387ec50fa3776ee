// How a run's events change the stored task, and what the task updater puts on the queue.
#include <gtest/gtest.h>

#include "platform/a2a/server/task_events.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/message.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "served_agent.hpp"

namespace {

namespace rt = ornil::rt;

using namespace ornil::a2a;
using a2a_test::text_part;

// Each event addresses task "t" in context "c", so a sequence of them builds up one task. `append`
// stays an optional because unset, false and true are separate inputs in the cases below.
TaskArtifactUpdateEvent artifact_event(std::string id, std::string text, std::optional<bool> append) {
  TaskArtifactUpdateEvent event;
  event.task_id = "t";
  event.context_id = "c";
  event.artifact.artifact_id = std::move(id);
  event.artifact.parts = {text_part(std::move(text))};
  event.append = append;
  return event;
}

// Flattens each artifact to "id=text" so that a whole task compares as a list of strings. Parts
// are joined without a separator: artifact "a" with parts "1" and "2" gives "a=12". A task with no
// artifacts set gives an empty list.
std::vector<std::string> artifact_texts(const Task& task) {
  std::vector<std::string> out;
  for (const Artifact& artifact : task.artifacts.value_or(std::vector<Artifact>{})) {
    std::string joined = artifact.artifact_id + "=";
    for (const std::string& text : get_text_parts(artifact.parts)) joined += text;
    out.push_back(joined);
  }
  return out;
}

TEST(ApplyEvent, ArtifactUpdatesAppendReplaceOrAdd) {
  // The same message goes in with every event, yet it must be the first history entry of the
  // resulting task.
  Message first = new_agent_text_message("hi");
  struct Case {
    const char* what;
    std::vector<TaskArtifactUpdateEvent> events;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"new ids are added in order",
       {artifact_event("a", "1", {}), artifact_event("b", "2", {})},
       {"a=1", "b=2"}},
      {"append extends the parts", {artifact_event("a", "1", {}), artifact_event("a", "2", true)}, {"a=12"}},
      {"append false replaces", {artifact_event("a", "1", {}), artifact_event("a", "2", false)}, {"a=2"}},
      {"unset append replaces", {artifact_event("a", "1", {}), artifact_event("a", "2", {})}, {"a=2"}},
      {"append to an unknown id adds", {artifact_event("a", "1", true)}, {"a=1"}},
  };
  for (const Case& c : cases) {
    // Each case starts without a task, so its first event has to create one, taking the id from
    // the event.
    std::optional<Task> task;
    // The task is moved in and replaced by the result, so each event sees what the earlier ones
    // left.
    for (const auto& event : c.events) task = apply_event(std::move(task), Event(event), first);
    ASSERT_TRUE(task.has_value()) << c.what;
    EXPECT_EQ(task->id, "t") << c.what;
    EXPECT_EQ(artifact_texts(*task), c.expected) << c.what;
    EXPECT_EQ(task->history.value().at(0).message_id, first.message_id) << c.what;
  }
}

// The history starts as "question". The second status pushes "thinking" out of the status and into
// the history, giving two entries, while "answer" stays in the status as the current message.
TEST(ApplyEvent, AStatusUpdateMovesThePreviousStatusMessageIntoTheHistory) {
  Message user = new_agent_text_message("question");
  TaskStatusUpdateEvent working;
  working.task_id = "t";
  working.context_id = "c";
  working.status.state = TaskState::working;
  working.status.message = new_agent_text_message("thinking");
  // Copied from the first update, so both carry the same task and context ids.
  TaskStatusUpdateEvent done = working;
  done.status.state = TaskState::completed;
  done.status.message = new_agent_text_message("answer");
  done.metadata = rt::Map{{"k", rt::Value("v")}};

  std::optional<Task> task = apply_event(std::nullopt, Event(working), user);
  task = apply_event(std::move(task), Event(done), user);
  // A plain message arriving at the completed task changes nothing: the history still has two
  // entries and the status still says "answer".
  task = apply_event(std::move(task), Event(new_agent_text_message("ignored")), user);
  EXPECT_EQ(task->status.state, TaskState::completed);
  EXPECT_EQ(get_text_parts(task->status.message->parts), std::vector<std::string>{"answer"});
  ASSERT_EQ(task->history->size(), 2u);
  EXPECT_EQ(get_text_parts(task->history->at(1).parts), std::vector<std::string>{"thinking"});
  EXPECT_EQ(task->metadata->at("k").as_text(), "v");
}

// A task in a terminal state never changes, whatever event comes after.
TEST(ApplyEvent, ATerminalTaskTakesNoMoreEvents) {
  Message user = new_agent_text_message("question");
  for (TaskState state :
       {TaskState::completed, TaskState::canceled, TaskState::failed, TaskState::rejected}) {
    Task ended;
    ended.id = "t";
    ended.context_id = "c";
    ended.status.state = state;
    ended.status.message = new_agent_text_message("the end");
    // When the ended task is itself canceled, the state alone would not reveal a change. The
    // missing status message and the added metadata make this update differ from the stored task
    // even then.
    TaskStatusUpdateEvent canceled;
    canceled.task_id = "t";
    canceled.context_id = "c";
    canceled.status.state = TaskState::canceled;
    canceled.final = true;
    canceled.metadata = rt::Map{{"k", rt::Value("v")}};
    // A whole task can be an event too. This one has the same id but is working again, so applying
    // it would reopen the ended task.
    Task replacement = ended;
    replacement.status.state = TaskState::working;
    for (const Event& event : {Event(canceled), Event(artifact_event("a", "late", {})), Event(replacement)}) {
      // Both forms of apply_event are held to the rule: this one returns the resulting task, the
      // one below changes its argument in place. Comparing to_value() covers the serialized task,
      // not just its state.
      std::optional<Task> after = apply_event(ended, event, user);
      EXPECT_EQ(after->to_value(), ended.to_value()) << rt::to_string(state);
      Task in_place = ended;
      apply_event(in_place, event);
      EXPECT_EQ(in_place.to_value(), ended.to_value()) << rt::to_string(state);
    }
  }
}

TEST(TaskUpdater, PutsStampedUpdatesInOrderAndRefusesAnyAfterTheEnd) {
  rt::run([]() -> rt::Awaitable<bool> {
    EventQueue queue;
    TaskUpdater updater(queue, "t", "c");
    co_await updater.submit();
    co_await updater.start_work();
    std::vector<Part> parts{text_part("x")};
    // Only a name is given here. The checks below expect the updater to supply an artifact id
    // itself and to leave `append` unset.
    co_await updater.add_artifact(std::move(parts), "out");
    co_await updater.complete();
    bool refused = false;
    try {
      // complete() has already ended the task, so a second terminal update must throw.
      co_await updater.failed();
    } catch (const rt::RuntimeError&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    // Closing keeps the queued events readable but lets the loop below finish: once they are
    // drained, dequeue_event() yields an empty optional instead of waiting for more.
    queue.close();

    std::vector<std::string> seen;
    while (auto event = co_await queue.dequeue_event()) {
      if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&*event)) {
        EXPECT_EQ(status->task_id, "t");
        EXPECT_EQ(status->context_id, "c");
        EXPECT_TRUE(status->status.timestamp.has_value());
        // The suffix records the final flag along with the state, so the expected list shows that
        // only "completed" carries it.
        seen.push_back(std::string(rt::to_string(status->status.state)) + (status->final ? ":final" : ""));
      } else {
        // Anything other than a status or artifact update makes std::get throw, which fails the
        // test.
        const auto& artifact = std::get<TaskArtifactUpdateEvent>(*event);
        EXPECT_FALSE(artifact.artifact.artifact_id.empty());
        EXPECT_FALSE(artifact.append.has_value());
        seen.push_back("artifact:" + artifact.artifact.name.value_or(""));
      }
    }
    // Four entries and no "failed" show that the refused call put nothing on the queue.
    EXPECT_EQ(seen, (std::vector<std::string>{"submitted", "working", "artifact:out", "completed:final"}));
    co_return true;
  }());
}

Event text_event(const std::string& text) { return Event(new_agent_text_message(text)); }

// Takes both arguments by reference, so they must outlive the coroutine. The test below ensures
// this by waiting for the consumer before its locals go away.
rt::Awaitable<std::vector<std::string>> consume_all(EventQueue& queue, rt::Event& started) {
  // Set before the first dequeue, since the queue is still empty then and the consumer would
  // otherwise wait with the test never told that it had started.
  started.set();
  std::vector<std::string> texts;
  while (std::optional<Event> event = co_await queue.dequeue_event())
    texts.push_back(get_text_parts(std::get<Message>(*event).parts).at(0));
  co_return texts;
}

TEST(EventQueue, WakesItsWaitingConsumerAndEndsOnceClosedAndDrained) {
  rt::run([]() -> rt::Awaitable<bool> {
    EventQueue queue;
    // The try form does not wait: an open but empty queue gives an empty optional at once.
    EXPECT_FALSE(queue.try_dequeue_event().has_value());
    rt::Event started;
    rt::Task<std::vector<std::string>> consumer = rt::spawn(consume_all(queue, started));
    co_await started.wait();  // the consumer waits in dequeue_event() by now
    for (const char* text : {"a", "b"}) {
      Event event = text_event(text);
      co_await queue.enqueue_event(std::move(event));
    }
    queue.close();
    Event late = text_event("late");
    co_await queue.enqueue_event(std::move(late));  // dropped: the queue is closed
    // Finishes only because the queue was closed, which ends the consumer's loop after "a" and
    // "b".
    std::vector<std::string> texts = co_await consumer.wait();
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    co_await queue.wait_ready();  // closed: at once
    EXPECT_FALSE(queue.try_dequeue_event().has_value());
    co_return true;
  }());
}

}  // namespace
