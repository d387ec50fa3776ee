// Where a task's JSON text is written: a long task on a worker, a short one at once on the loop.
#include <gtest/gtest.h>

#include <thread>

#include "platform/a2a/server/task_text.hpp"
#include "runtime/async/run.hpp"

namespace {

using namespace ornil::a2a;
namespace rt = ornil::rt;

Part text_part() {
  TextPart part;
  part.text = "part";
  return Part(std::move(part));
}

Message message_of(std::size_t parts) {
  Message message;
  message.message_id = "m";
  message.parts.assign(parts, text_part());
  return message;
}

// A short task stays on the loop's thread, as a worker may be held by a blocking tool for seconds;
// a long history, long artifacts or a message of many parts go to a worker.
TEST(TaskText, ALongTaskIsWrittenOnAWorker) {
  rt::run([]() -> rt::Awaitable<bool> {
    struct Case {
      const char* name;
      std::size_t messages, parts_each, artifacts;
      bool on_worker;
    };
    const std::vector<Case> cases = {{"short", 3, 4, 3, false},
                                     {"a long history", 300, 1, 0, true},
                                     {"long artifacts", 0, 0, 300, true},
                                     {"one message of many parts", 1, 300, 0, true}};
    const std::thread::id loop_thread = std::this_thread::get_id();
    for (const Case& c : cases) {
      Task task;
      task.id = "t1";
      task.history.emplace(c.messages, message_of(c.parts_each));
      Artifact artifact;
      artifact.artifact_id = "a";
      artifact.parts.push_back(text_part());
      task.artifacts.emplace(c.artifacts, artifact);
      auto write = [] { return std::this_thread::get_id(); };
      const std::thread::id writer = co_await write_task_text(std::make_shared<const Task>(task), write);
      EXPECT_EQ(writer != loop_thread, c.on_worker) << c.name;
    }
    co_return true;
  }());
}

}  // namespace
