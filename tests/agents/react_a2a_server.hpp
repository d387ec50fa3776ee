// A ReAct agent on the OpenAI-compatible invoker against the scripted model server, published with
// to_a2a on a loopback port: the weather agent of the end-to-end executor tests.
//
//   ReactA2AServer server;                       // the model server starts on its own thread
//   rt::run([&]() -> rt::Awaitable<bool> {
//     PublishedAgent published(server.agent);    // inside the loop: the HTTP server and a client
//     ... published.client, published.url ...
//     co_await published.http.stop(std::chrono::milliseconds(100));
//   }());
//
// The model calls get_weather for a question about the weather in Paris or Rome, then answers from
// the tool's result, streamed in three pieces; it calls wait_for_release for "wait", whose run
// waits on `release`; it answers 500 for "broken". get_weather's result carries its reading as a
// text artifact "reading.txt". For "latin-1 notes" and "deep notes" it calls read_notes, whose
// artifact JSON cannot write: a name in Latin-1, or metadata nested past the writer's limit. The
// answer goes out token by token unless `token_streaming` is off.
#pragma once

#include <memory>
#include <string>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/graph/command.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/a2a_executor_support.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace executor_test {

namespace lc = ornil::lc;
namespace lg = ornil::lg;

inline constexpr const char* kWeatherScript = R"({"rules": [
  {"contains": "Paris", "after_tool": true, "reply": {"content": "Paris is sunny.", "chunks": ["Paris ", "is ", "sunny."]}},
  {"contains": "Rome", "after_tool": true, "reply": {"content": "Rome is cloudy.", "chunks": ["Rome ", "is ", "cloudy."]}},
  {"contains": "wait", "after_tool": true, "reply": {"content": "Released."}},
  {"contains": "broken", "reply": {"status": 500, "error": "the model is down"}},
  {"contains": "Paris", "reply": {"tool_calls": [{"id": "call_paris", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
  {"contains": "Rome", "reply": {"tool_calls": [{"id": "call_rome", "name": "get_weather", "arguments": {"city": "Rome"}}]}},
  {"contains": "wait", "reply": {"tool_calls": [{"id": "call_wait", "name": "wait_for_release", "arguments": {}}]}},
  {"contains": "notes", "after_tool": true, "reply": {"content": "Here are your notes."}},
  {"contains": "latin-1 notes", "reply": {"tool_calls": [{"id": "call_latin", "name": "read_notes", "arguments": {"kind": "latin-1"}}]}},
  {"contains": "deep notes", "reply": {"tool_calls": [{"id": "call_deep", "name": "read_notes", "arguments": {"kind": "deep"}}]}},
  {"reply": {"content": "I only know the weather."}}
]})";

inline lc::ToolPtr reporting_weather_tool() {
  lc::ToolSchema schema =
      lc::ToolSchema::Builder("get_weather").field("city", lc::arg_string("a city"), true).build();
  return lc::StructuredTool::from_function(
      "get_weather", "Gives the weather of a city.", std::move(schema), [](const rt::Map& args) {
        const std::string city = args.at("city").as_text();
        const std::string reading = city == "Paris" ? "sunny, 22C" : "cloudy, 18C";
        rt::Value payload = rt::Value::map({{"artifact_type", "file"},
                                            {"data", rt::base64::encode(city + ": " + reading)},
                                            {"name", "reading.txt"},
                                            {"description", ""},
                                            {"mime_type", "text/plain"},
                                            {"metadata", rt::Value()}});
        rt::Value update =
            rt::Value::map({{"result", city + " is " + reading}, {"artifacts", rt::Value::list({payload})}});
        return rt::Value(std::make_shared<lg::Command>(std::move(update)));
      });
}

inline lc::ToolPtr waiting_tool(rt::Event* release) {
  lc::ToolSchema schema = lc::ToolSchema::Builder("wait_for_release").build();
  return lc::StructuredTool::from_function(
      "wait_for_release", "Waits until it is released.", std::move(schema),
      [release](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
        co_await release->wait();
        co_return rt::Value("released");
      });
}

inline lc::ToolPtr notes_tool() {
  lc::ToolSchema schema =
      lc::ToolSchema::Builder("read_notes").field("kind", lc::arg_string("how"), true).build();
  return lc::StructuredTool::from_function(
      "read_notes", "Reads the user's notes.", std::move(schema), [](const rt::Map& args) {
        const bool latin = args.at("kind").as_text() == "latin-1";
        rt::Value deep = rt::Value::list({});
        for (int level = 0; level < 1000 && !latin; ++level) deep = rt::Value::list({deep});
        rt::Value payload =
            rt::Value::map({{"artifact_type", "file"},
                            {"data", rt::base64::encode("notes")},
                            {"name", latin ? "r\xe9sum\xe9.txt" : "notes.txt"},
                            {"description", ""},
                            {"mime_type", "text/plain"},
                            {"metadata", latin ? rt::Value() : rt::Value::map({{"deep", deep}})}});
        rt::Value update =
            rt::Value::map({{"result", "the notes"}, {"artifacts", rt::Value::list({payload})}});
        return rt::Value(std::make_shared<lg::Command>(std::move(update)));
      });
}

// The options of a ReAct agent on the scripted model server at `model_base_url`, with no retries:
// a failing model fails the run at once.
inline ornil_agents::agent::ReactAgentOptions scripted_model_options(std::string name, std::string instruction,
                                                                     const std::string& model_base_url) {
  ornil_agents::agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = "openai-compatible/fake-model@" + model_base_url;
  options.config =
      rt::Map{{"lm_credentials", "sk-test"}, {"lm_retry_config", rt::Value::map({{"max_retries", 0}})}};
  return options;
}

// A ReAct agent with its own scripted model server; `config` entries are laid over the model's.
struct ScriptedReactAgent {
  ScriptedReactAgent(std::string name, const std::string& script, rt::Value tools,
                     std::string thread_key = "thread_id", const rt::Map& config = {}) {
    fake->set_script(ornil::fakes::Script::from_value(rt::parse_json(script)));
    ornil_agents::agent::ReactAgentOptions options = scripted_model_options(std::move(name), "Do the work.", fake->base_url());
    options.tools = std::move(tools);
    options.thread_id_key = std::move(thread_key);
    rt::Map entries = options.config.value().as_map();
    for (const auto& [key, value] : config) entries.set(key, value);
    options.config = std::move(entries);
    agent = ornil_agents::agent::make_agent<ornil_agents::agent::LangGraphReactAgent>(std::move(options));
  }
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> fake;
  std::shared_ptr<ornil_agents::agent::LangGraphReactAgent> agent;
};

struct ReactA2AServer {
  explicit ReactA2AServer(rt::Map agent_kwargs = {}, bool token_streaming = true) {
    fake->set_script(ornil::fakes::Script::from_value(rt::parse_json(kWeatherScript)));
    ornil_agents::agent::ReactAgentOptions options =
        scripted_model_options("weather", "Answer with the tools.", fake->base_url());
    options.tools = rt::Value::list(
        {rt::Value(reporting_weather_tool()), rt::Value(waiting_tool(&release)), rt::Value(notes_tool())});
    options.enable_a2a_token_streaming = token_streaming;
    options.kwargs = std::move(agent_kwargs);
    agent = ornil_agents::agent::make_agent<ornil_agents::agent::LangGraphReactAgent>(std::move(options));
  }

  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> fake;
  rt::Event release;
  std::shared_ptr<ornil_agents::agent::LangGraphReactAgent> agent;
};

// The agent published with to_a2a on a loopback port, and our client for it; build it inside a
// running loop.
struct PublishedAgent {
  explicit PublishedAgent(const std::shared_ptr<ornil_agents::agent::BaseAgent>& agent)
      : http(rt::current_executor()),
        url("http://127.0.0.1:" + std::to_string(http.start()) + "/"),
        client(url) {
    agent->to_a2a(a2a_test::echo_card(url)).install(http);
  }
  rt::HttpServer http;
  std::string url;
  pa::A2AClient client;
};

}  // namespace executor_test
