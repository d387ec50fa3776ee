// An A2A agent whose input picks the replies it streams, for the connector's tests and benchmark,
// served by our A2A server on a loopback port.
//   "chunks N"   N text chunks of one artifact (append after the first, lastChunk on the last),
//                then completed without a message
//   "tools"      a status text, tool calls running, their results, a single approved result whose
//                status message opens with a file, the "final_response" artifact, completed
//   "files"      file bytes, a file URI, data only (nothing to show), completed
//   "repeat"     one artifact sent three times unchanged, the last time as its last chunk
//   "replace"    one artifact "draft", replaced by "final", " copy" appended, then replaced by an
//                empty text as its last chunk, completed
//   "task"       a whole completed task with a text artifact; "file task" the same with a file only
//   "artifacts N"  N artifacts of one chunk each, then the whole completed task listing N others
//   "failed", "rejected", "canceled", "input", "generic"
//                ends in that state ("generic": the closing sentence)
//   "bad calls", "no name"                     tool information of a shape that cannot be read
//   "message ..."  a message and no task; "hold"  a status text, then works until canceled
//   anything else: the echo agent
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_a2a/echo_agent.hpp"

namespace connector_test {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using a2a_test::text_part;

inline a2a::Part file_bytes_part(std::string bytes, std::optional<std::string> name,
                                 std::optional<std::string> mime) {
  a2a::FileWithBytes file;
  file.bytes = std::move(bytes);
  file.name = std::move(name);
  file.mime_type = std::move(mime);
  a2a::FilePart part;
  part.file = std::move(file);
  return a2a::Part(std::move(part));
}

inline a2a::Part file_uri_part(std::string uri) {
  a2a::FileWithUri file;
  file.uri = std::move(uri);
  a2a::FilePart part;
  part.file = std::move(file);
  return a2a::Part(std::move(part));
}

inline rt::Map json_map(const std::string& text) { return rt::parse_json(text).as_map(); }

class ScriptAgent : public a2a_test::EchoAgent {
 public:
  rt::Awaitable<void> execute(a2a::RequestContext& context, a2a::EventQueue& queue) override {
    const std::string input = context.get_user_input();
    a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    const auto text_message = [&](std::string text) {
      std::vector<a2a::Part> parts{text_part(std::move(text))};
      return updater.new_agent_message(std::move(parts));
    };
    if (input.rfind("chunks ", 0) == 0) {
      const int n = std::stoi(input.substr(7));
      co_await updater.submit();
      co_await updater.start_work();
      for (int i = 0; i < n; ++i) {
        std::vector<a2a::Part> parts{text_part("t" + std::to_string(i) + " ")};
        co_await updater.add_artifact(std::move(parts), "streaming_response", "answer", std::nullopt, i > 0,
                                      i == n - 1);
      }
      co_await updater.complete();
    } else if (input == "tools") {
      co_await updater.submit();
      co_await updater.update_status(a2a::TaskState::working, text_message("thinking"));
      const rt::Map calls =
          json_map(R"({"tool_info": {"tool_calls": [{"name": "calc", "args": {"x": 6}}]}})");
      co_await updater.update_status(a2a::TaskState::working, text_message(""), false, std::nullopt, calls);
      const rt::Map results =
          json_map(R"({"tool_info": {"tool_calls": [{"name": "calc", "args": {"x": 6}, "output": "42"}]}})");
      co_await updater.update_status(a2a::TaskState::working, text_message(""), false, std::nullopt, results);
      const rt::Map approved = json_map(
          R"({"tool_info": {"name": "calc", "output": {"content": "42 approved"}}, "hitl": {"decision": "approved"}})");
      std::vector<a2a::Part> parts{file_uri_part("https://files.example/log.txt"),
                                   text_part("Completed calc")};
      co_await updater.update_status(a2a::TaskState::working, updater.new_agent_message(std::move(parts)),
                                     false, std::nullopt, approved);
      std::vector<a2a::Part> answer{text_part("The answer is 42")};
      co_await updater.add_artifact(std::move(answer), "final_response", "final", std::nullopt, std::nullopt,
                                    true);
      co_await updater.complete();
    } else if (input == "files") {
      co_await updater.submit();
      std::vector<a2a::Part> bytes{file_bytes_part("aGVsbG8gd29ybGQh", "hello.txt", "text/plain")};
      co_await updater.add_artifact(std::move(bytes), "report", "f1");
      std::vector<a2a::Part> uri{file_uri_part("https://files.example/big.bin")};
      co_await updater.add_artifact(std::move(uri), "big", "f2");
      a2a::DataPart data;
      data.data.set("score", 1);
      std::vector<a2a::Part> data_only{a2a::Part(std::move(data))};
      co_await updater.add_artifact(std::move(data_only), "scores", "d1");
      co_await updater.complete();
    } else if (input == "repeat") {
      co_await updater.submit();
      for (int i = 0; i < 3; ++i) {
        std::vector<a2a::Part> parts{text_part("same")};
        co_await updater.add_artifact(std::move(parts), "notes", "a1", std::nullopt, std::nullopt, i == 2);
      }
      co_await updater.complete();
    } else if (input == "replace") {
      co_await updater.submit();
      const std::vector<std::pair<std::string, bool>> updates{
          {"draft", false}, {"final", false}, {" copy", true}, {"", false}};
      for (std::size_t i = 0; i < updates.size(); ++i) {
        std::vector<a2a::Part> parts{text_part(updates[i].first)};
        co_await updater.add_artifact(std::move(parts), "notes", "a1", std::nullopt, updates[i].second,
                                      i + 1 == updates.size());
      }
      co_await updater.complete();
    } else if (input == "task" || input == "file task") {
      a2a::Task task;
      task.id = *context.task_id();
      task.context_id = *context.context_id();
      task.status.state = a2a::TaskState::completed;
      a2a::Artifact artifact;
      artifact.artifact_id = "t1";
      artifact.name = "result";
      if (input == "task")
        artifact.parts = {text_part("from the task")};
      else
        artifact.parts = {file_bytes_part("AAAA", "data.bin", std::nullopt)};
      task.artifacts = std::vector<a2a::Artifact>{artifact};
      co_await queue.enqueue_event(a2a::Event(std::move(task)));
    } else if (input.rfind("artifacts ", 0) == 0) {
      const int n = std::stoi(input.substr(10));
      co_await updater.submit();
      co_await updater.start_work();
      for (int i = 0; i < n; ++i) {
        std::vector<a2a::Part> parts{text_part("a")};
        co_await updater.add_artifact(std::move(parts), "listed", "a" + std::to_string(i), std::nullopt,
                                      false, true);
      }
      a2a::Task task;
      task.id = *context.task_id();
      task.context_id = *context.context_id();
      task.status.state = a2a::TaskState::completed;
      std::vector<a2a::Artifact> others;
      for (int i = 0; i < n; ++i) {
        a2a::Artifact artifact;
        artifact.artifact_id = "b" + std::to_string(i);
        artifact.parts = {text_part("b")};
        others.push_back(std::move(artifact));
      }
      task.artifacts = std::move(others);
      co_await queue.enqueue_event(a2a::Event(std::move(task)));
    } else if (input.rfind("message", 0) == 0) {
      co_await queue.enqueue_event(
          a2a::Event(a2a::new_agent_text_message("reply to " + input, context.context_id())));
    } else if (input == "hold") {
      co_await updater.submit();
      co_await updater.update_status(a2a::TaskState::working, text_message("holding"));
      rt::Event never;
      co_await never.wait();
    } else if (input == "failed") {
      co_await updater.submit();
      co_await updater.failed(text_message("it broke"));
    } else if (input == "rejected") {
      co_await updater.reject();
    } else if (input == "canceled") {
      co_await updater.submit();
      co_await updater.cancel();
    } else if (input == "input") {
      co_await updater.submit();
      co_await updater.requires_input(text_message("need more"));
    } else if (input == "generic") {
      co_await updater.submit();
      std::vector<a2a::Part> parts{text_part("x")};
      co_await updater.add_artifact(std::move(parts), "streaming_response", "answer");
      co_await updater.complete(text_message(" Task completed successfully. "));
    } else if (input == "bad calls" || input == "no name") {
      co_await updater.submit();
      co_await updater.update_status(a2a::TaskState::working, text_message("working on it"));
      const rt::Map info = input == "bad calls" ? json_map(R"({"tool_info": {"tool_calls": [1]}})")
                                                : json_map(R"({"tool_info": {"output": "x"}})");
      co_await updater.update_status(a2a::TaskState::working, text_message(""), false, std::nullopt, info);
      co_await updater.complete();
    } else {
      co_await EchoAgent::execute(context, queue);
    }
  }
};

inline a2a::AgentCard script_card(const std::string& url) {
  a2a::AgentCard card = a2a_test::echo_card(url);
  card.name = "script";
  card.description = "streams what its input asks for";
  return card;
}

// Our server with the script agent; build it inside a running loop.
struct ServedScript {
  ServedScript()
      : agent(std::make_shared<ScriptAgent>()),
        handler(
            std::make_shared<a2a::DefaultRequestHandler>(agent, std::make_shared<a2a::InMemoryTaskStore>())),
        http(rt::current_executor()) {
    port = http.start();
    base = "http://127.0.0.1:" + std::to_string(port);
    card = script_card(base + "/");
    a2a::A2AApplication(card, handler).add_routes(http);
  }

  // The card of another endpoint on this server.
  a2a::AgentCard card_at(const std::string& path) const {
    a2a::AgentCard other = card;
    other.url = base + path;
    return other;
  }

  std::shared_ptr<ScriptAgent> agent;
  std::shared_ptr<a2a::DefaultRequestHandler> handler;
  rt::HttpServer http;
  std::uint16_t port = 0;
  std::string base;
  a2a::AgentCard card;
};

}  // namespace connector_test
