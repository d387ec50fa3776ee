// Shared by the A2A executor tests: an executor over a scripted stream of A2A event records, the
// records themselves, and what a client sees of the events a run puts on its queue.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/default_request_handler.hpp"
#include "platform/a2a/server/event_queue.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "platform/a2a/server/request_context.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/server.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_a2a/echo_agent.hpp"

namespace executor_test {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;
using ornil_agents::a2a::server::BaseA2AExecutor;
using ornil_agents::a2a::server::InitialChecks;
using ornil_agents::a2a::server::StatusUpdateParams;
using ornil_agents::schema::A2AStreamEventType;

inline rt::Map record(A2AStreamEventType type, rt::Value content, rt::Map metadata = {}) {
  rt::Map out{{"event_type", rt::to_value(type)}, {"content", std::move(content)}};
  if (!metadata.empty()) out.set("metadata", std::move(metadata));
  return out;
}

// The records of a scripted stream, and how it ends after them.
struct Script {
  Script(std::vector<rt::Map> records = {}) : records(std::move(records)) {}
  Script& raising(std::string text) { raise = std::move(text); return *this; }
  // Waits at `event` (until cancelled) before ending.
  Script& holding(rt::Event* event) { hold = event; return *this; }
  // With holding: the run ignores its cancellation until `event` is set, then honours it.
  Script& ignoring_cancellation_until(rt::Event* event) { release = event; return *this; }

  std::vector<rt::Map> records;
  std::string raise;
  rt::Event* hold = nullptr;
  rt::Event* release = nullptr;
};

inline rt::AsyncStream<rt::Value> scripted_stream(Script script) {
  for (const rt::Map& item : script.records) co_yield rt::Value(item);
  if (script.hold) co_await script.hold->wait();
  if (!script.raise.empty()) throw rt::RuntimeError(script.raise);
}

// Runs the script chosen by the query. A stream that raises is reported as its own final failed
// status before the error goes on, as a concrete executor of the library does.
class ScriptedExecutor : public BaseA2AExecutor {
 public:
  std::function<Script(const std::string& query)> script_for;
  std::vector<std::string> queries;
  std::vector<rt::Map> request_metadata;

  rt::Awaitable<void> _process_stream(std::string query, pa::TaskUpdater updater, std::string task_id,
                                      std::string context_id, pa::EventQueue& queue, rt::Map metadata) override {
    queries.push_back(query);
    request_metadata.push_back(metadata);
    Script script = script_for(query);
    rt::Event* release = script.release;
    rt::AsyncStream<rt::Value> stream = scripted_stream(std::move(script));
    std::exception_ptr failure;
    bool ignoring = false;
    try {
      while (std::optional<rt::Value> item = co_await stream.next())
        if (co_await _handle_stream_event(item->as_map(), updater, task_id, context_id, queue,
                                          metadata.empty() ? nullptr : &metadata))
          co_return;
    } catch (...) {
      if (release && rt::is_cancellation(std::current_exception()))
        ignoring = true;
      else
        failure = rt::current_ordinary_error();
    }
    if (ignoring) {
      // Cancellation refuses every wait queue's await, so this stubborn run polls instead.
      co_await boost::asio::this_coro::throw_if_cancelled(false);
      while (!release->is_set()) co_await rt::sleep(0.001);
      co_await boost::asio::this_coro::throw_if_cancelled(true);
      throw rt::CancelledError();
    }
    if (failure) {
      StatusUpdateParams params{.metadata = std::nullopt, .final = true, .task_id = task_id, .context_id = context_id};
      co_await _update_status(updater, pa::TaskState::failed,
                              pa::new_agent_text_message("Error during streaming: " + rt::error_text(failure)),
                              std::move(params));
      std::rethrow_exception(failure);
    }
    co_await _handle_stream_end(updater, task_id, context_id);
  }
};

// The texts of a message's text parts, joined.
inline std::string text_of(const pa::Message& message) {
  std::string out;
  for (const pa::Part& part : message.parts)
    if (const auto* text = std::get_if<pa::TextPart>(&part.root)) out += text->text;
  return out;
}

// The texts of an artifact's parts: a text part's text, a file part's bytes decoded (a tool's text
// file comes as a file part).
inline std::string text_of(const pa::Artifact& artifact) {
  std::string out;
  for (const pa::Part& part : artifact.parts) {
    if (const auto* text = std::get_if<pa::TextPart>(&part.root)) out += text->text;
    if (const auto* file = std::get_if<pa::FilePart>(&part.root))
      if (const auto* bytes = std::get_if<pa::FileWithBytes>(&file->file))
        out += rt::base64::decode(bytes->bytes).data();
  }
  return out;
}

// "status <state>[ final]: <text>" or "artifact <name> append=<0|1|-> last=<0|1|->: <text>".
inline std::string summary(const pa::Event& event) {
  if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event)) {
    std::string out = "status " + std::string(rt::to_string(status->status.state)) + (status->final ? " final" : "");
    if (status->status.message) out += ": " + text_of(*status->status.message);
    return out;
  }
  if (const auto* update = std::get_if<pa::TaskArtifactUpdateEvent>(&event)) {
    auto flag = [](const std::optional<bool>& f) { return f ? std::string(*f ? "1" : "0") : std::string("-"); };
    return "artifact " + update->artifact.name.value_or("?") + " append=" + flag(update->append) +
           " last=" + flag(update->last_chunk) + ": " + text_of(update->artifact);
  }
  return "other";
}

inline std::vector<std::string> summaries(const std::vector<pa::Event>& events) {
  std::vector<std::string> out;
  for (const pa::Event& event : events) out.push_back(summary(event));
  return out;
}

// The lines, each ended by a newline: how a test shows what it saw when an expectation fails.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

inline const pa::TaskStatusUpdateEvent& status_at(const std::vector<pa::Event>& events, std::size_t i) {
  return std::get<pa::TaskStatusUpdateEvent>(events.at(i));
}

inline int finals(const std::vector<pa::Event>& events) {
  int count = 0;
  for (const pa::Event& event : events)
    if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event); status && status->final) ++count;
  return count;
}

inline pa::MessageSendParams send_params(std::vector<std::string> texts, rt::Map metadata = {}) {
  pa::MessageSendParams params;
  params.message.role = pa::Role::user;
  params.message.message_id = "m-1";
  for (std::string& text : texts) {
    pa::TextPart part;
    part.text = std::move(text);
    params.message.parts.emplace_back(std::move(part));
  }
  if (!metadata.empty()) params.metadata = std::move(metadata);
  return params;
}

// Everything on a queue, once the run has ended.
inline std::vector<pa::Event> drain(pa::EventQueue& queue) {
  queue.close();
  std::vector<pa::Event> out;
  while (std::optional<pa::Event> event = queue.try_dequeue_event()) out.push_back(std::move(*event));
  return out;
}

// An executor behind the real request handler, task store and HTTP application on a loopback
// port, and our client for it; build it inside a running loop.
struct ServedExecutor {
  explicit ServedExecutor(std::shared_ptr<pa::AgentExecutor> executor)
      : handler(std::make_shared<pa::DefaultRequestHandler>(std::move(executor),
                                                            std::make_shared<pa::InMemoryTaskStore>())),
        http(rt::current_executor()),
        url("http://127.0.0.1:" + std::to_string(http.start()) + "/"),
        client(url) {
    pa::A2AApplication(a2a_test::echo_card(url), handler).add_routes(http);
  }
  std::shared_ptr<pa::DefaultRequestHandler> handler;
  rt::HttpServer http;
  std::string url;
  pa::A2AClient client;
};

}  // namespace executor_test
