// The agent-kit agent's tests: the Google format fake on a loop thread of its own with every kit
// model resolved to it, the agent's log lines captured, and helpers to build agents and tools.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/agent/google_adk_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"

namespace google_adk_test {

namespace adk = ornil::adk;
namespace rt = ornil::rt;
using ornil::fakes::FakeGoogleServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil_agents::agent::GoogleADKAgent;
using ornil_agents::agent::GoogleADKAgentOptions;

// Must be the name the agent logs under, since the fixture's capture is attached to this logger
// and would otherwise stay empty.
inline rt::logging::Logger& agent_logger() {
  return ornil_agents::utils::LoggerManager().get_logger("ornil_agents.agent.google_adk_agent");
}

// Asks for the weather in Paris, then answers it once the tool's result is in; greets otherwise.
inline const char* kAdkWeatherScript = R"({"rules": [
  {"contains": "weather", "reply": {"tool_calls": [{"id": "x", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
  {"contains": "weather", "after_tool": true, "reply": {"content": "It is sunny in Paris."}},
  {"reply": {"content": "Hello there."}}]})";

// The schema requires a city, and the body decides what the tool does with it. Tests swap in
// bodies that sleep or ask for a credential while keeping the name the script calls.
inline std::shared_ptr<adk::NamedFunction> city_function(std::string name, adk::NamedFunction::Body body) {
  return std::make_shared<adk::NamedFunction>(
      std::move(name), "Facts about a city.",
      rt::parse_json(
          R"({"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]})")
          .as_map(),
      std::move(body));
}

inline std::shared_ptr<adk::NamedFunction> weather_function(std::string name = "get_weather") {
  return city_function(std::move(name),
                       [](rt::Map args, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
                         co_return rt::Value("Sunny in " + args.get("city").str());
                       });
}

// Members are built before SetUp runs, so the fake server already has an address when the
// credentials are set. The registry's settings are shared by the whole process, which is why
// TearDown empties them: the next test has a server of its own at another address.
class GoogleADKTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adk::ModelRegistry::set_credentials(
        rt::make_map({{"api_key", "test-key"}, {"base_url", fake->base_url()}}));
    // With no retries a scripted error 500 reaches the agent on the first attempt, so failure
    // tests see it at once.
    adk::ModelRegistry::set_invoker_config(rt::Map{{"retry_config", rt::make_map({{"max_retries", 0}})}});
  }
  void TearDown() override {
    adk::ModelRegistry::set_credentials({});
    adk::ModelRegistry::set_invoker_config({});
  }

  // Replaces the fake's whole script, so call it before the run that depends on it.
  void script(const char* json) { fake->set_script(ornil::fakes::Script::from_value(rt::parse_json(json))); }

  // The default name is also the author that model_event writes, so hand-made events look like
  // this agent's own.
  static std::shared_ptr<GoogleADKAgent> make_agent(
      rt::Value tools = {}, std::string name = "helper",
      std::vector<std::shared_ptr<GoogleADKAgent>> agents = {}) {
    return std::make_shared<GoogleADKAgent>(GoogleADKAgentOptions{.name = std::move(name),
                                                                  .instruction = "Answer briefly.",
                                                                  .model = "gemini-test",
                                                                  .tools = std::move(tools),
                                                                  .agents = std::move(agents)});
  }

  template <class T>
  static std::vector<T> read_all(rt::AsyncStream<T> stream) {
    // Blocks until the stream ends, so it suits only streams that finish by themselves. The stream
    // is moved into the coroutine as a parameter and lives in its frame while being read.
    return rt::run([](rt::AsyncStream<T> items) -> rt::Awaitable<std::vector<T>> {
      std::vector<T> all;
      while (auto item = co_await items.next()) all.push_back(std::move(*item));
      co_return all;
    }(std::move(stream)));
  }

  ServerThread<FakeGoogleServer> fake;
  ornil::testing::LogCapture logs{agent_logger()};
};

// A stream of the given events, for the operations that read a runner's events.
inline rt::AsyncStream<adk::Event> events_of(std::vector<adk::Event> events) {
  // The vector is taken by value and so lives in the coroutine frame; each event is moved out, and
  // the stream can be read only once.
  for (adk::Event& event : events) co_yield std::move(event);
}

// A text event made this way counts as a final answer to the status stream; one with a function
// call does not.
inline adk::Event model_event(std::vector<adk::Part> parts) {
  return adk::Event::make("e-1", "helper", adk::Content{"model", std::move(parts)});
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  // Compares whole lines, not parts of them, so a changed suffix such as the session note is
  // noticed.
  for (const std::string& line : lines)
    if (line == text) return true;
  return false;
}

}  // namespace google_adk_test
