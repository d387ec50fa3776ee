// The echo agent of the A2A tests and of bench/a2a_bench, and its card.
//   "wait"         submitted, working, then works until canceled;
//   anything else  submitted, working, one artifact "echo: <text>", completed with a message "done".
// A task the message continues gets no second submitted. A cancel puts the final canceled update.
#pragma once

#include <string>
#include <vector>

#include "platform/a2a/server/agent_executor.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/types/agent_card.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/async/sync.hpp"

namespace a2a_test {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

inline a2a::Part text_part(std::string text) {
  a2a::TextPart part;
  part.text = std::move(text);
  return a2a::Part(std::move(part));
}

class EchoAgent : public a2a::AgentExecutor {
 public:
  // The frame of execute() stays while a "wait" task works: what is built for the events is built in
  // the steps it awaits.
  rt::Awaitable<void> execute(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    co_await start(context, queue);
    co_await while_working(context);
    co_await finish(context, queue);
  }

  rt::Awaitable<void> cancel(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    co_await updater.cancel();
  }

 protected:
  // Between working and the artifact.
  virtual rt::Awaitable<void> while_working(const a2a::RequestContext& context) {
    if (context.get_user_input() == "wait") {
      rt::Event never;
      co_await never.wait();
    }
  }

 private:
  static rt::Awaitable<void> start(const a2a::RequestContext& context, a2a::EventQueue& queue) {
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    if (!context.current_task()) co_await updater.submit();
    co_await updater.start_work();
  }

  static rt::Awaitable<void> finish(const a2a::RequestContext& context, a2a::EventQueue& queue) {
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    std::vector<a2a::Part> parts{text_part("echo: " + context.get_user_input())};
    co_await updater.add_artifact(std::move(parts), "echo");
    a2a::Message done = a2a::new_agent_text_message("done", context.context_id(), context.task_id());
    co_await updater.complete(std::move(done));
  }
};

inline a2a::AgentCard echo_card(const std::string& url) {
  a2a::AgentCard card;
  card.name = "echo";
  card.description = "echoes its input";
  card.url = url;
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  a2a::AgentSkill skill;
  skill.id = "echo";
  skill.name = "echo";
  skill.description = "echoes its input";
  skill.tags = {"echo"};
  card.skills = {skill};
  return card;
}

}  // namespace a2a_test
