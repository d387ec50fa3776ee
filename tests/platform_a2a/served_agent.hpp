// Shared by the server and peer tests: a small agent whose input text picks its behaviour, and our
// A2A server serving it on a loopback port.
#pragma once

#include <memory>
#include <string>

#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/errors.hpp"
#include "runtime/http_client.hpp"
#include "runtime/json.hpp"
#include "runtime/loop.hpp"
#include "runtime/run.hpp"
#include "runtime/sync.hpp"

namespace a2a_test {

namespace rt = ornil::rt;

inline a2a::Part text_part(std::string text) {
  a2a::TextPart part;
  part.text = std::move(text);
  return a2a::Part(std::move(part));
}

// "message ..."  answers with a message and no task;
// "fail"         raises an error whose text must stay on the server;
// "gate ..."     works, then waits for `gate` before its artifact and completion;
// "wait"         works until canceled;
// anything else  submitted, working, one artifact "echo: <text>", completed with a message.
class ScriptedAgent : public a2a::AgentExecutor {
 public:
  rt::Event gate;
  rt::Event finished;  // set when a run reached its completion
  int cancels = 0;
  // When set, the gate opens by itself once this many runs wait at it.
  int open_gate_when_waiting = 0;
  int waiting_at_gate = 0;

  rt::Awaitable<void> execute(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    const std::string input = context.get_user_input();
    if (input.rfind("message", 0) == 0) {
      co_await queue.enqueue_event(a2a::Event(a2a::new_agent_text_message("reply to " + input, context.context_id())));
      co_return;
    }
    if (input == "fail") throw rt::RuntimeError("secret internal detail");
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    if (!context.current_task()) co_await updater.submit();
    co_await updater.start_work();
    if (input == "wait") {
      rt::Event never;
      co_await never.wait();
    }
    if (input.rfind("gate", 0) == 0) {
      if (++waiting_at_gate == open_gate_when_waiting) gate.set();
      co_await gate.wait();
    }
    std::vector<a2a::Part> parts{text_part("echo: " + input)};
    co_await updater.add_artifact(std::move(parts), "echo");
    co_await updater.complete(a2a::new_agent_text_message("done", context.context_id(), context.task_id()));
    finished.set();
  }

  rt::Awaitable<void> cancel(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    ++cancels;
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    co_await updater.cancel();
  }
};

inline a2a::AgentCard scripted_card(const std::string& url) {
  a2a::AgentCard card;
  card.name = "scripted";
  card.description = "answers as its input says";
  card.url = url;
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  a2a::AgentSkill skill;
  skill.id = "echo";
  skill.name = "echo";
  skill.description = "echoes";
  skill.tags = {"test"};
  card.skills = {skill};
  return card;
}

// Our server with the scripted agent; build it inside a running loop.
struct ServedAgent {
  explicit ServedAgent(rt::HttpServerOptions options = {})
      : agent(std::make_shared<ScriptedAgent>()),
        store(std::make_shared<a2a::InMemoryTaskStore>()),
        handler(std::make_shared<a2a::DefaultRequestHandler>(agent, store)),
        http(rt::current_executor(), options) {
    port = http.start();
    url = "http://127.0.0.1:" + std::to_string(port) + "/";
    a2a::A2AApplication(scripted_card(url), handler).add_routes(http);
  }

  std::shared_ptr<ScriptedAgent> agent;
  std::shared_ptr<a2a::InMemoryTaskStore> store;
  std::shared_ptr<a2a::DefaultRequestHandler> handler;
  rt::HttpServer http;
  std::uint16_t port = 0;
  std::string url;
};

// Runs body against a fresh server inside a loop of its own.
template <class Body>
void with_server(Body body, rt::HttpServerOptions options = {}) {
  rt::run([&]() -> rt::Awaitable<bool> {
    ServedAgent served(options);
    co_await body(served);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

inline a2a::MessageSendParams user_text(const std::string& text, std::optional<std::string> task_id = std::nullopt) {
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = "m-" + text;
  params.message.parts = {text_part(text)};
  params.message.task_id = std::move(task_id);
  return params;
}

}  // namespace a2a_test
