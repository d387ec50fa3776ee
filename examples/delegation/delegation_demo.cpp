// delegation_demo: a coordinator agent that hands work to two local sub-agents, WeatherAgent (tool
// get_weather) and TimeAgent (tool get_local_time), and reports the run as A2A event records.
//
//   examples/run_offline delegation_demo    # the scripted model server with model_script.json
//   examples/run_offline delegation_demo "What is the weather and the time in Paris?"
//   delegation_demo --model-url http://127.0.0.1:PORT/v1     # an OpenAI-compatible endpoint
//
// With the scripted model the coordinator's first turn calls both delegations at once; the
// sub-agents run side by side in the coordinator's conversation thread, and their tool calls and
// results appear in the coordinator's stream, linked to the coordinator's step that delegated.
// Each record is printed as one JSON line ("event_type" as its value text). The library logs
// WARNING and above on standard error, INFO too with --verbose. Exit 0 once a final response came,
// 1 when none did, 2 on bad usage or an agent that cannot be built.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "examples/common/program.hpp"
#include "examples/demo/demo_tools.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace rt = ornil::rt;
namespace agents = ornil_agents::agent;
namespace common = ornil_agents::examples::common;

namespace {

// The key the model is called with: the scripted model reads none, a real endpoint its own.
std::string api_key() {
  const char* key = std::getenv("OPENAI_COMPATIBLE_API_KEY");
  return key && *key ? key : "offline-demo";
}

std::shared_ptr<agents::LangGraphReactAgent> make(std::string name, std::string instruction,
                                                  std::string model, rt::Value tools) {
  agents::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.config = rt::Map{{"lm_credentials", api_key()}};
  options.tools = std::move(tools);
  return agents::make_agent<agents::LangGraphReactAgent>(std::move(options));
}

// One record as a JSON line: enumeration members by their value text, other objects by their text.
// Non-ASCII text stays as it is ("22°C"); the JSON writer escapes every control character and the
// line separators, so the models' and the tools' texts cannot act on the terminal or break the line.
std::string json_line(const ornil_agents::schema::A2AEvent& event) {
  rt::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.default_fn = [](const rt::Value& value) {
    return value.is_enum() ? rt::Value(value.as_enum().value) : rt::json_default_str(value);
  };
  return rt::dump_json(rt::Value(event), options);
}

rt::Awaitable<int> run_demo(std::shared_ptr<agents::LangGraphReactAgent> coordinator, std::string query) {
  bool final_seen = false;
  auto events = coordinator->arun_a2a_stream(std::move(query));
  while (std::optional<ornil_agents::schema::A2AEvent> event = co_await events.next()) {
    std::cout << json_line(*event) << std::endl;
    final_seen = final_seen || event->get("is_final").truthy();
  }
  co_return final_seen ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A coordinator delegating to a weather agent and a time agent"};
  std::string model_url;
  std::string query = "What is the weather and the local time in Paris?";
  app.add_option("--model-url", model_url, "an OpenAI-compatible endpoint, as fake_model_server prints it")
      ->required();
  app.add_option("query", query, "the question for the coordinator")->capture_default_str();
  bool verbose = false;
  common::add_verbose_option(app, verbose);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  common::set_library_log_level(common::library_log_level(verbose));

  std::shared_ptr<agents::LangGraphReactAgent> coordinator;
  try {
    const std::string model = "openai-compatible/fake-model@" + model_url;
    auto weather = make("WeatherAgent", "You report the weather of cities with get_weather.", model,
                        rt::Value::list({demo::get_weather_tool()}));
    auto time = make("TimeAgent", "You report the local time of cities with get_local_time.", model,
                     rt::Value::list({demo::get_local_time_tool()}));
    coordinator =
        make("Coordinator", "You answer by asking WeatherAgent and TimeAgent.", model, rt::make_list());
    coordinator->register_delegation_agents({weather, time});
  } catch (...) {
    std::cerr << "delegation_demo: cannot build the agents: " << rt::error_text(rt::current_ordinary_error())
              << std::endl;
    return 2;
  }
  return rt::run(run_demo(std::move(coordinator), std::move(query)));
}
