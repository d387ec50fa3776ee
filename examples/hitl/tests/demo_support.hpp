// The approval demo in the test's own process, as the program assembles it but for the terminal:
// the agent built offline against the scripted model server (on a thread of its own), its approval
// API served on a free loopback port, what it prints kept in a stream and the operator's lines
// scripted.
//
//   TEST_F(DemoTest, ...) {
//     model->push(ScriptedReply::tool_call("call_1", "validate_candidate", R"({...})"));
//     operator_lines.say("a");
//     run_demo(offline(0.2, 0.2), [&](Demo& demo) -> rt::Awaitable<void> {
//       StepResult step = co_await demo::_run_step(demo.context, "...", "Step", std::nullopt);
//     });
//     EXPECT_THAT(printed_lines(), ...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/hitl/candidates.hpp"
#include "examples/hitl/console.hpp"
#include "examples/hitl/demo_agent.hpp"
#include "examples/hitl/run_context.hpp"
#include "examples/hitl/server_app.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/http/client.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace hitl_test {

namespace rt = ornil::rt;
namespace demo = ornil_agents::examples::hitl_demo;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;

// The operator's lines, each typed after a pause of its own, then the end of the input. While held,
// a line is typed only once released.
class ScriptedOperator {
 public:
  void say(std::string line, double after_seconds = 0) {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.emplace_back(std::move(line), after_seconds);
  }
  void hold() {
    std::lock_guard lock(shared_->mutex);
    shared_->held = true;
  }
  void release() {
    std::lock_guard lock(shared_->mutex);
    shared_->held = false;
    shared_->released.notify_all();
  }
  // Each line read on a worker thread.
  demo::LineSource source() const {
    return [shared = shared_] {
      auto type = [shared] {
        std::pair<std::string, double> next;
        {
          std::unique_lock lock(shared->mutex);
          ++shared->reads;
          if (shared->lines.empty()) throw rt::EOFError("EOF when reading a line");
          next = std::move(shared->lines.front());
          shared->lines.pop_front();
          shared->released.wait(lock, [&] { return !shared->held; });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(next.second));
        return next.first;
      };
      return rt::to_thread(std::move(type));
    };
  }
  void clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.clear();
  }
  int reads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->reads;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable released;
    std::deque<std::pair<std::string, double>> lines;
    bool held = false;
    int reads = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// What a test body works with: the demo's agent and the context the workflow would get.
struct Demo {
  std::shared_ptr<ornil_agents::agent::LangGraphReactAgent> agent;
  demo::RunContext context;
};

// A client without time-outs, as the demo's own.
inline std::shared_ptr<rt::HttpClient> demo_client() {
  rt::HttpClientOptions options;
  options.read_timeout = std::chrono::milliseconds(0);
  options.timeout = std::chrono::milliseconds(0);
  return std::make_shared<rt::HttpClient>(options);
}

class DemoTest : public ::testing::Test {
 protected:
  DemoTest() {
    ornil_agents::utils::LoggerManager().set_level(rt::logging::CRITICAL);  // as the program runs
    reset_profiles();
  }
  ~DemoTest() override { reset_profiles(); }

  // The program's settings offline against the test's model server.
  demo::DemoSettings offline(double validate_timeout = 10, double email_timeout = 30) {
    demo::DemoSettings settings;
    CLI::App app;
    settings.model.add_options(app);
    const std::string url = model->base_url();
    const char* argv[] = {"hitl_demo", "--model-url", url.c_str()};
    app.parse(3, argv);
    settings.validate_timeout = validate_timeout;
    settings.email_timeout = email_timeout;
    settings.port = 0;
    return settings;
  }

  // Runs `body` on a loop of its own with the demo's parts in place: the agent for `settings`, the
  // approval API with its queue served on a free port, the context the workflow gets. The server
  // is left afterwards, whatever the body did.
  void run_demo(const demo::DemoSettings& settings, std::function<rt::Awaitable<void>(Demo&)> body) {
    rt::run(rt::testing::owned([&]() -> rt::Awaitable<void> {
      Demo parts;
      parts.agent = demo::_build_demo_agent(settings);
      std::pair<rt::Routes, std::shared_ptr<demo::PendingQueue>> app = demo::_create_server_app(parts.agent);
      demo::_ServerContext server(std::move(app.first), "127.0.0.1", 0);
      co_await server.enter();
      parts.context = demo::RunContext{demo_client(), "127.0.0.1", server.port(), app.second};
      std::exception_ptr failure;
      try {
        co_await body(parts);
      } catch (...) {
        failure = std::current_exception();
      }
      co_await server.exit();
      if (failure) std::rethrow_exception(failure);
    }));
  }

  // Everything printed so far, one entry per line (a line printed with a line end of its own
  // gives an empty entry after it).
  std::vector<std::string> printed_lines() const {
    std::vector<std::string> lines;
    std::string text = printed.str();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }
  bool printed_line(const std::string& line) const {
    for (const std::string& seen : printed_lines())
      if (seen == line) return true;
    return false;
  }
  std::size_t count_printed(const std::string& line) const {
    std::size_t n = 0;
    for (const std::string& seen : printed_lines()) n += seen == line;
    return n;
  }

  // The identifiers of the requests whose panels were printed, in order.
  std::vector<std::string> panel_ids() const {
    std::vector<std::string> ids;
    const std::string label = "Request ID : ";
    for (const std::string& line : printed_lines())
      if (line.rfind(label, 0) == 0) ids.push_back(line.substr(label.size()));
    return ids;
  }

  // The tool results the model was sent, in order: each request's newest tool message.
  std::vector<std::string> tool_results_seen() const {
    std::vector<std::string> out;
    for (const auto& request : model->requests()) {
      const rt::Value messages = request.body.get("messages");
      if (!messages.is_list() || messages.as_list().empty()) continue;
      const rt::Value& last = messages.as_list().back();
      if (last.get("role") == rt::Value("tool")) out.push_back(last.get("content").str());
    }
    return out;
  }

  // The candidates as every process starts: no e-mail recorded.
  static void reset_profiles() {
    for (const rt::Value& profile : demo::CANDIDATE_SEQUENCE) {
      profile.as_map().erase("last_email_subject");
      profile.as_map().erase("last_email_body");
    }
  }

  ServerThread<FakeModelServer> model;
  std::ostringstream printed;
  ScriptedOperator operator_lines;
  demo::ScopedConsole console{printed, operator_lines.source()};
};

// Waits, 5 s at most, until `count` approval requests are pending; the newest of them.
inline rt::Awaitable<ornil_agents::agent::hitl::ApprovalRequestPtr> pending_requests(Demo& demo,
                                                                                     std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (const auto manager = demo.agent->hitl_manager())
      if (const auto pending = manager->list_pending_requests(); pending.size() >= count)
        co_return pending.back();
    co_await rt::sleep(0.01);
  }
  throw rt::TimeoutError("fewer than " + std::to_string(count) + " approval requests are pending");
}

// A POST to the demo's API with a body and headers of the test's choosing. (Not coroutines: the
// request is built here, outside the caller's co_await expression.)
inline rt::Awaitable<rt::HttpResponse> post(const demo::RunContext& context, const std::string& path,
                                            std::string body, rt::Headers headers) {
  rt::HttpRequest request("POST", "http://127.0.0.1:" + std::to_string(context.port) + path,
                          std::move(headers), std::move(body));
  return context.http_client->request(std::move(request));
}
inline rt::Awaitable<rt::HttpResponse> post_json(const demo::RunContext& context, const std::string& path,
                                                 std::string body) {
  rt::Headers json;
  json.add("Content-Type", "application/json");
  return post(context, path, std::move(body), std::move(json));
}

// The JSON text of a decision request.
inline std::string decision_json(const std::string& request_id, const std::string& decision,
                                 const std::string& operator_input = "") {
  rt::Map body;
  body.set("request_id", request_id);
  body.set("decision", decision);
  body.set("operator_input", operator_input);
  return rt::dump_json(rt::Value(std::move(body)));
}

// The model's validate_candidate arguments for Jane Doe.
inline constexpr const char* kValidateJane =
    R"({"candidate_name": "Jane Doe", "role": "Senior Backend Engineer", "score": 87})";

}  // namespace hitl_test
