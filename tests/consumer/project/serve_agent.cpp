// Serving an agent over A2A: the weather agent, its answer streamed token by token, on 127.0.0.1
// at the port given (8000; 0: any free port) until SIGINT or SIGTERM.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/utils.hpp"
#include "platform/a2a/a2a.hpp"
#include "platform/chat/chat.hpp"
#include "runtime/runtime.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace a2a = ornil::a2a;
using namespace ornil_agents::agent;

// The scripted model's turn in any task: ask for the tool, then answer once its result is in.
lc::ScriptedAnswer scripted_turn(const std::vector<lc::MessagePtr>& messages) {
  if (!lc::is_tool_message(*messages.back()))
    return {.tool_calls = {{"call_1", "get_weather", rt::Map{{"city", "Paris"}}}}};
  return {.tokens = {"It is ", "sunny ", "in Paris."}};
}

rt::Awaitable<int> serve(std::uint16_t port) {
  auto weather = lc::StructuredTool::from_function(
      "get_weather", "Gives the weather of a city.",
      lc::ToolSchema::Builder("get_weather").field("city", lc::arg_string("the city"), true).build(),
      [](const rt::Map& args) { return rt::Value("Sunny in " + args.at("city").as_text() + "."); });
  // A real model instead: .model = "openai/gpt-4o-mini", its key in OPENAI_API_KEY.
  auto model = std::make_shared<lc::FakeChatModel>(scripted_turn);
  auto agent = make_agent<LangGraphReactAgent>(ReactAgentOptions{.name = "weather_agent",
                                                                 .model = model,
                                                                 .tools = rt::Value::list({weather}),
                                                                 .enable_a2a_token_streaming = true});

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::signal_set signals(executor, SIGINT, SIGTERM);  // caught from before anyone is told
  rt::HttpServerOptions options;                               // host 127.0.0.1
  options.port = port;
  rt::HttpServer http(executor, options);
  const std::string url = "http://127.0.0.1:" + std::to_string(http.start()) + "/";
  a2a::AgentCard card;  // what clients read at /.well-known/agent.json
  card.name = "weather_agent";
  card.description = "Tells the weather of a city.";
  card.version = "1.0.0";
  card.url = url;  // where clients post their requests
  card.capabilities.streaming = true;
  agent->to_a2a(card).install(http);
  std::cout << "serving " << url << std::endl;

  co_await signals.async_wait(boost::asio::use_awaitable);
  co_await http.stop(std::chrono::seconds(1));  // replies still going get a second to finish
  co_return 0;
}

int main(int argc, char** argv) {
  ornil_agents::utils::LoggerManager().set_level(ornil::rt::logging::WARNING);
  try {
    const int port = argc > 1 ? std::stoi(argv[1]) : 8000;
    return rt::run(serve(static_cast<std::uint16_t>(port)));
  } catch (const std::exception& error) {  // the port in use, say
    std::cerr << "serve_agent: " << error.what() << "\n";
    return 1;
  }
}
