// Shared by the server and peer tests: a small agent whose input text picks its behaviour, and our
// A2A server serving it on a loopback port.
#pragma once

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_a2a/echo_agent.hpp"

namespace a2a_test {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

// The echo agent, and besides:
// "message ..."  answers with a message and no task;
// "fail"         raises an error whose text must stay on the server;
// "gate ..."     works, then waits for `gate` before its artifact and completion.
// "long <n>"     works through n status updates, each with a message, then completes: a task of a
//                long turn, whose history holds as many messages.
// "unwritable <what>"  works, then puts an event JSON cannot write: an artifact holding a NaN
//                ("nan"), text that is not UTF-8 ("text") or metadata nested past the writer's
//                limit ("depth"); or answers with a message whose text is not UTF-8 ("message").
class ScriptedAgent : public EchoAgent {
 public:
  rt::Event gate;
  rt::Event finished;  // set when a run reached its completion
  // When set, a run that has completed waits here before it returns: an agent cleaning up after
  // its final update.
  rt::Event* linger = nullptr;
  int cancels = 0;
  // When set, a cancel waits here before it answers: an executor slow to stop its work.
  rt::Event* cancel_gate = nullptr;
  // False: a cancel puts no update, as an executor with nothing to stop.
  bool cancel_reports = true;
  // When set, the gate opens by itself once this many runs wait at it.
  int open_gate_when_waiting = 0;
  int waiting_at_gate = 0;
  int running = 0;       // runs in execute() now
  int most_running = 0;  // the most there were at once

  rt::Awaitable<void> execute(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    const std::string input = context.get_user_input();
    if (input.rfind("message", 0) == 0) {
      co_await queue.enqueue_event(
          a2a::Event(a2a::new_agent_text_message("reply to " + input, context.context_id())));
      co_return;
    }
    if (input == "fail") throw rt::RuntimeError("secret internal detail");
    if (input.rfind("long ", 0) == 0) {
      co_await put_long(std::stoi(input.substr(5)), context, queue);
      co_return;
    }
    if (input.rfind("unwritable", 0) == 0) {
      co_await put_unwritable(input.substr(input.find(' ') + 1), context, queue);
      co_return;
    }
    struct Running {
      ScriptedAgent& agent;
      explicit Running(ScriptedAgent& a) : agent(a) {
        agent.most_running = std::max(agent.most_running, ++agent.running);
      }
      ~Running() { --agent.running; }
    } running_now(*this);
    co_await EchoAgent::execute(context, queue);
    finished.set();
    if (linger) co_await linger->wait();
  }

  rt::Awaitable<void> cancel(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    ++cancels;
    if (cancel_gate) co_await cancel_gate->wait();
    if (cancel_reports) co_await EchoAgent::cancel(context, queue);
  }

 protected:
  static rt::Awaitable<void> put_long(int updates, const a2a::RequestContext& context,
                                      a2a::EventQueue& queue) {
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    co_await updater.submit();
    for (int i = 0; i < updates; ++i) {
      std::vector<a2a::Part> parts;  // not a braced list: GCC 12 miscompiles those in a coroutine
      parts.push_back(text_part("step " + std::to_string(i)));
      co_await updater.start_work(updater.new_agent_message(std::move(parts)));
    }
    co_await updater.complete();
  }

  static rt::Awaitable<void> put_unwritable(const std::string& what, const a2a::RequestContext& context,
                                            a2a::EventQueue& queue) {
    if (what == "message") {
      co_await queue.enqueue_event(a2a::Event(a2a::new_agent_text_message("caf\xe9", context.context_id())));
      co_return;
    }
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    co_await updater.submit();
    co_await updater.start_work();
    std::vector<a2a::Part> parts;
    std::optional<rt::Map> metadata;
    if (what == "nan") {
      a2a::DataPart data;
      data.data.set("score", std::numeric_limits<double>::quiet_NaN());
      parts.emplace_back(std::move(data));
    } else if (what == "text") {
      parts.push_back(text_part("caf\xe9"));  // Latin-1
    } else {
      rt::Value deep = rt::Value::list({});
      for (int level = 0; level < 1000; ++level) deep = rt::Value::list({deep});
      metadata = rt::Map{{"deep", deep}};
      parts.push_back(text_part("deep"));
    }
    co_await updater.add_artifact(std::move(parts), "scores", std::nullopt, std::move(metadata));
    co_await updater.complete();
  }

  rt::Awaitable<void> while_working(const a2a::RequestContext& context) override {
    if (context.get_user_input().rfind("gate", 0) == 0) {
      if (++waiting_at_gate == open_gate_when_waiting) gate.set();
      co_await gate.wait();
    }
    co_await EchoAgent::while_working(context);
  }
};

inline a2a::AgentCard scripted_card(const std::string& url) {
  a2a::AgentCard card = echo_card(url);
  card.name = "scripted";
  card.description = "answers as its input says";
  return card;
}

// Reads a streamed reply up to its working update (of a "wait" task, say): the task's id.
inline rt::Awaitable<std::string> read_until_working(
    rt::AsyncStream<a2a::SendStreamingMessageResponse>& events) {
  std::string task_id;
  while (auto reply = co_await events.next()) {
    const auto& status = std::get<a2a::TaskStatusUpdateEvent>(std::get<a2a::Event>(*reply));
    task_id = status.task_id;
    if (status.status.state == a2a::TaskState::working) break;
  }
  co_return task_id;
}

// Our server with the scripted agent; build it inside a running loop.
struct ServedAgent {
  explicit ServedAgent(rt::HttpServerOptions options = {}, a2a::DefaultRequestHandlerOptions bounds = {})
      : agent(std::make_shared<ScriptedAgent>()),
        store(std::make_shared<a2a::InMemoryTaskStore>()),
        handler(std::make_shared<a2a::DefaultRequestHandler>(agent, store, bounds)),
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
void with_server(Body body, rt::HttpServerOptions options = {},
                 a2a::DefaultRequestHandlerOptions bounds = {}) {
  rt::run([&]() -> rt::Awaitable<bool> {
    ServedAgent served(options, bounds);
    co_await body(served);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

inline a2a::MessageSendParams user_text(const std::string& text,
                                        std::optional<std::string> task_id = std::nullopt) {
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = "m-" + text;
  params.message.parts = {text_part(text)};
  params.message.task_id = std::move(task_id);
  return params;
}

}  // namespace a2a_test
