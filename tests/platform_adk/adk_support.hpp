// The kit's tests: the Google format fake on a loop thread of its own, every model resolved to it,
// and runs driven to their end on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/adk/adk.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace adk_test {

namespace adk = ornil::adk;
namespace rt = ornil::rt;
using ornil::fakes::FakeGoogleServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;

// Runs the agent kit against a fake model server that lives in the test process. SetUp points the
// model registry at the fake; these settings are static, so TearDown clears them before another
// test can inherit them. A test gives the fake its replies through script and then calls ask,
// which opens the session, runs one message and returns the events after the run has ended. The
// free functions build tools and agents and reduce events to short strings.
class AdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adk::ModelRegistry::set_credentials(
        rt::make_map({{"api_key", "test-key"}, {"base_url", fake->base_url()}}));
    // Without retries a scripted error reaches the test at once and adds no further requests to
    // those the tests count.
    adk::ModelRegistry::set_invoker_config(rt::Map{{"retry_config", rt::make_map({{"max_retries", 0}})}});
  }
  void TearDown() override {
    adk::ModelRegistry::set_credentials({});
    adk::ModelRegistry::set_invoker_config({});
  }

  void script(const char* json) { fake->set_script(ornil::fakes::Script::from_value(rt::parse_json(json))); }

  // The stream is a parameter of the coroutine, so it lives in the coroutine's frame and not in
  // the temporary lambda. An error thrown while reading leaves through run, and the events
  // collected until then are lost.
  static std::vector<adk::Event> read_all(rt::AsyncStream<adk::Event> stream) {
    return rt::run([](rt::AsyncStream<adk::Event> events) -> rt::Awaitable<std::vector<adk::Event>> {
      std::vector<adk::Event> all;
      while (auto event = co_await events.next()) all.push_back(std::move(*event));
      co_return all;
    }(std::move(stream)));
  }

  // A session id used before gets the same session back, so repeated calls with it continue one
  // conversation; another id starts afresh.
  std::vector<adk::Event> ask(const std::shared_ptr<const adk::LlmAgent>& agent, const std::string& text,
                              const std::string& session = "s-1") {
    service->create_session("app", "user", session);
    adk::Runner runner(agent, "app", service);
    return read_all(runner.run_async("user", session, adk::Content{"user", {adk::Part::from_text(text)}}));
  }

  ServerThread<FakeGoogleServer> fake;
  std::shared_ptr<adk::InMemorySessionService> service = std::make_shared<adk::InMemorySessionService>();
};

// A function tool of one text argument "city".
inline std::shared_ptr<adk::NamedFunction> city_function(std::string name, adk::NamedFunction::Body body) {
  return std::make_shared<adk::NamedFunction>(
      std::move(name), "Facts about a city.",
      rt::parse_json(
          R"({"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]})")
          .as_map(),
      std::move(body));
}

inline std::shared_ptr<adk::FunctionTool> weather_tool() {
  return std::make_shared<adk::FunctionTool>(city_function(
      "get_weather", [](rt::Map args, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
        // A plain string, which the runner hands to the model as {"result": "Sunny in Paris"} for
        // the city Paris.
        co_return rt::Value("Sunny in " + args.get("city").str());
      }));
}

inline std::shared_ptr<const adk::LlmAgent> make_agent(
    std::vector<adk::ToolPtr> tools = {}, std::vector<std::shared_ptr<const adk::LlmAgent>> subs = {},
    std::string name = "helper", std::string instruction = "Answer briefly.") {
  // The runner tests compare the model name, the default instruction and the temperature literally
  // in the requests, so a change here must be made there too.
  return std::make_shared<const adk::LlmAgent>(
      adk::LlmAgentOptions{.name = std::move(name),
                           .instruction = std::move(instruction),
                           .model = "gemini-test",
                           .tools = std::move(tools),
                           .sub_agents = std::move(subs),
                           .generate_content_config = adk::GenerateContentConfig{.temperature = 0.2}});
}

// The texts and call names of an event, for compact comparisons: "text:<t>", "call:<name>",
// "response:<name>".
inline std::vector<std::string> parts_of(const adk::Event& event) {
  std::vector<std::string> out;
  // An event without content gives an empty list.
  if (!event.content) return out;
  for (const adk::Part& part : event.content->parts) {
    if (part.text) out.push_back("text:" + *part.text);
    if (part.function_call) out.push_back("call:" + part.function_call->name);
    if (part.function_response) out.push_back("response:" + part.function_response->name);
  }
  return out;
}

}  // namespace adk_test
