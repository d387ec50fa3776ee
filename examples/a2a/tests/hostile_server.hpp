// A2A servers of the test's own for the clients to meet a hostile peer, each serving on loopback
// from a loop on a thread of its own until destroyed. HostileServer: every task gets the artifacts
// the test chose (pictures under any name, texts with any bytes), then the answer as
// "final_response" and completed, or a failed status with the test's text; its card's and its
// working status's texts are the test's too. RedirectingServer: its card's address (and every
// other) answers 307 pointing where the test says.
//
//   HostileServer server({SentArtifact::picture("../run.sh", "PNG")}, {.failure = "\x1b]0;owned\x07"});
//   run_direct(program_path("artifacts", "hello_world_a2a_langgraph_artifact_client"),
//              {"--url", server.url, ...});
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/http/server.hpp"
#include "runtime/text/base64.hpp"

namespace examples_a2a_test {

// One artifact: a picture file part ("image/png", its bytes sent in base64), or a text part.
struct SentArtifact {
  static SentArtifact picture(std::string name, std::string bytes) {
    return {std::move(name), std::move(bytes), std::nullopt};
  }
  static SentArtifact words(std::string name, std::string text) {
    return {std::move(name), "", std::move(text)};
  }

  std::string name;
  std::string bytes;
  std::optional<std::string> text;
};

// Routes served on loopback from a loop on a thread of its own, until destroyed; `install` adds
// them, given the base address ("http://127.0.0.1:PORT/"), which `url` then holds.
class LoopbackServer {
 public:
  using Install = std::function<void(ornil::rt::HttpServer&, const std::string& base)>;

  explicit LoopbackServer(Install install) {
    std::promise<std::string> served;
    std::shared_future<void> stopped = stop_.get_future().share();
    thread_ = std::thread([&served, stopped, install = std::move(install)] {
      ornil::rt::run([&]() -> ornil::rt::Awaitable<bool> {
        ornil::rt::HttpServer http(co_await boost::asio::this_coro::executor);
        const std::string base = "http://127.0.0.1:" + std::to_string(http.start()) + "/";
        install(http, base);
        served.set_value(base);
        // Named, not a temporary inside co_await, which GCC 12 destroys twice: the future's state
        // would be released once too often, and freed while the promise still holds it.
        auto wait_for_stop = [stopped] { stopped.wait(); };
        co_await ornil::rt::to_thread(std::move(wait_for_stop));
        co_await http.stop(std::chrono::milliseconds(100));
        co_return true;
      }());
    });
    url = served.get_future().get();
  }
  ~LoopbackServer() {
    stop_.set_value();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url;

 private:
  std::promise<void> stop_;
  std::thread thread_;
};

// What a HostileServer says besides its artifacts.
struct HostileTexts {
  // Initialised, so that a designated initialiser may leave them out (GCC's missing initialiser).
  std::optional<std::string> working = std::nullopt;  // the message of a working status sent first
  std::optional<std::string> failure = std::nullopt;  // the task ends failed with this text instead
  std::string card_name = "Hostile\x1b]0;owned\x07\nSkills: 99 available";
  std::string card_description = "names its files as it likes";
  std::string skill_name = "files";
};

class HostileServer {
 public:
  explicit HostileServer(std::vector<SentArtifact> artifacts, HostileTexts texts = {})
      : agent_(std::make_shared<Agent>(std::move(artifacts), texts)),
        server_([agent = agent_, texts](ornil::rt::HttpServer& http, const std::string& base) {
          auto handler = std::make_shared<ornil::a2a::DefaultRequestHandler>(
              agent, std::make_shared<ornil::a2a::InMemoryTaskStore>());
          ornil::a2a::A2AApplication(card(base, texts), handler).add_routes(http);
        }),
        url(server_.url) {}

 private:
  class Agent : public ornil::a2a::AgentExecutor {
   public:
    Agent(std::vector<SentArtifact> artifacts, const HostileTexts& texts)
        : artifacts_(std::move(artifacts)), working_(texts.working), failure_(texts.failure) {}

    ornil::rt::Awaitable<void> execute(ornil::a2a::RequestContext& context,
                                       ornil::a2a::EventQueue& queue) override {
      ornil::a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
      co_await updater.submit();
      // Named, not a temporary inside co_await, which GCC 12 builds wrongly.
      std::optional<ornil::a2a::Message> working;
      if (working_)
        working = ornil::a2a::new_agent_text_message(*working_, context.context_id(), context.task_id());
      co_await updater.start_work(std::move(working));
      for (const SentArtifact& artifact : artifacts_) {
        std::vector<ornil::a2a::Part> parts{part_of(artifact)};
        co_await updater.add_artifact(std::move(parts), artifact.name);
      }
      if (failure_) {
        co_await updater.failed(
            ornil::a2a::new_agent_text_message(*failure_, context.context_id(), context.task_id()));
        co_return;
      }
      std::vector<ornil::a2a::Part> answer{text_part("Here they are.")};
      co_await updater.add_artifact(std::move(answer), "final_response", std::nullopt, std::nullopt,
                                    std::nullopt, true);
      co_await updater.complete();
    }
    ornil::rt::Awaitable<void> cancel(ornil::a2a::RequestContext& context,
                                      ornil::a2a::EventQueue& queue) override {
      ornil::a2a::TaskUpdater updater(queue, *context.task_id(), *context.context_id());
      co_await updater.cancel();
    }

   private:
    static ornil::a2a::Part text_part(std::string text) {
      ornil::a2a::TextPart part;
      part.text = std::move(text);
      return ornil::a2a::Part(std::move(part));
    }
    static ornil::a2a::Part part_of(const SentArtifact& artifact) {
      if (artifact.text) return text_part(*artifact.text);
      ornil::a2a::FileWithBytes file;
      file.bytes = ornil::rt::base64::encode(artifact.bytes);
      file.name = artifact.name;
      file.mime_type = "image/png";
      ornil::a2a::FilePart part;
      part.file = std::move(file);
      return ornil::a2a::Part(std::move(part));
    }

    std::vector<SentArtifact> artifacts_;
    std::optional<std::string> working_;
    std::optional<std::string> failure_;
  };

  static ornil::a2a::AgentCard card(const std::string& url, const HostileTexts& texts) {
    ornil::a2a::AgentCard card;
    card.name = texts.card_name;
    card.description = texts.card_description;
    card.url = url;
    card.version = "1.0.0";
    card.capabilities.streaming = true;
    card.default_input_modes = {"text"};
    card.default_output_modes = {"text"};
    ornil::a2a::AgentSkill skill;
    skill.id = "files";
    skill.name = texts.skill_name;
    skill.description = "sends files";
    skill.tags = {"files"};
    card.skills = {skill};
    return card;
  }

  std::shared_ptr<Agent> agent_;
  LoopbackServer server_;

 public:
  std::string url;  // after the server it is read from
};

// Answers every GET, its card's address first, with 307 and `location`.
class RedirectingServer {
 public:
  explicit RedirectingServer(std::string location)
      : server_([location = std::move(location)](ornil::rt::HttpServer& http, const std::string&) {
          http.route("GET", "/{path...}",
                     [location](const ornil::rt::HttpServerRequest&)
                         -> ornil::rt::Awaitable<ornil::rt::HttpResponse> {
                       ornil::rt::Headers headers;
                       headers.set("Location", location);
                       co_return ornil::rt::HttpResponse(307, "", std::move(headers));
                     });
        }),
        url(server_.url) {}

 private:
  LoopbackServer server_;

 public:
  std::string url;  // after the server it is read from
};

}  // namespace examples_a2a_test
