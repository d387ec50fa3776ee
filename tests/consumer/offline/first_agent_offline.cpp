// The first agent offline over HTTP: the same agent on fake_model_server, whose base URL it takes.
#include <exception>
#include <iostream>
#include <string>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/utils.hpp"
#include "platform/chat/chat.hpp"
#include "runtime/async.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using namespace ornil_agents::agent;

// Takes the address by value, so the coroutine's frame owns the text across its suspensions.
rt::Awaitable<int> amain(std::string base_url) {
  auto weather = lc::StructuredTool::from_function(
      "get_weather", "Gives the weather of a city.",
      lc::ToolSchema::Builder("get_weather").field("city", lc::arg_string("the city"), true).build(),
      [](const rt::Map& args) { return rt::Value("Sunny in " + args.at("city").as_text() + "."); });
  // The model is named by one string, provider/model@address, with the server's address appended
  // as given.
  auto agent = make_agent<LangGraphReactAgent>(
      ReactAgentOptions{.name = "weather_agent",
                        .model = "openai-compatible/fake-model@" + base_url,
                        .tools = rt::Value::list({weather}),
                        .config = rt::Map{{"lm_credentials", ""}}});  // a configuration is required; no key
  // Suspends until the agent has finished its whole turn, including any tool call; the final text
  // is under "output".
  rt::Map result = co_await agent->arun("What is the weather in Paris?", {});
  std::cout << result.at("output").as_text() << "\n";
  co_return 0;
}

int main(int argc, char** argv) {
  ornil_agents::utils::LoggerManager().set_level(ornil::rt::logging::WARNING);
  // Exactly one argument is accepted. Misuse exits with 2 before an agent is built, apart from the
  // 1 of a failed run.
  if (argc != 2) {
    std::cerr << "usage: first_agent_offline BASE_URL\n";
    return 2;
  }
  // Also covers errors raised inside the coroutine, which rt::run passes on to its caller.
  try {
    return rt::run(amain(argv[1]));
  } catch (const std::exception& error) {
    std::cerr << "first_agent_offline: " << error.what() << "\n";
    return 1;
  }
}
