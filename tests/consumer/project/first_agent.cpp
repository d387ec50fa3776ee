// A first agent: a ReAct agent with one tool, on a scripted model that asks for the tool, then answers.
#include <exception>
#include <iostream>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/utils.hpp"
#include "platform/chat/chat.hpp"
#include "runtime/async.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using namespace ornil_agents::agent;

rt::Awaitable<int> amain() {
  auto weather = lc::StructuredTool::from_function(
      "get_weather", "Gives the weather of a city.",
      lc::ToolSchema::Builder("get_weather").field("city", lc::arg_string("the city"), true).build(),
      [](const rt::Map& args) { return rt::Value("Sunny in " + args.at("city").as_text() + "."); });
  // A real model instead: .model = "openai/gpt-4o-mini", its key in OPENAI_API_KEY.
  auto model = std::make_shared<lc::FakeChatModel>();
  model->queue_answer({.tool_calls = {{"call_1", "get_weather", rt::Map{{"city", "Paris"}}}}});
  model->queue_answer({.tokens = {"It is sunny in Paris."}});
  auto agent = make_agent<LangGraphReactAgent>(
      ReactAgentOptions{.name = "weather_agent", .model = model, .tools = rt::Value::list({weather})});
  rt::Map result = co_await agent->arun("What is the weather in Paris?", {});
  std::cout << result.at("output").as_text() << "\n";
  co_return 0;
}

int main() {
  ornil_agents::utils::LoggerManager().set_level(ornil::rt::logging::WARNING);  // INFO lines on stderr
  try {
    return rt::run(amain());
  } catch (const std::exception& error) {  // amain's error, raised again by rt::run
    std::cerr << "first_agent: " << error.what() << "\n";
    return 1;
  }
}
