// Our side of the agent-over-A2A comparison (run by bench/run_a2a_agent_bench; wrk drives the load):
//   a2a_agent_bench server [HOST [PORT]]  serves the demo agent, prints its port, runs till stdin closes
//
// The demo agent (examples/demo: a LangGraphReactAgent with get_weather and get_local_time, token
// streaming on, published with to_a2a) on a chat model scripted in process, by rule: after a tool
// result, the answer in 20 streamed pieces; for the input "wait", nothing until the task is
// canceled (to keep a stream open); else a get_weather call for Paris.
// bench/a2a_agent_bench_langgraph.mjs is the twin on LangGraph.js and the JS SDK.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "examples/demo/demo_agent.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/url.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace agents = ornil_agents::agent;

namespace {

// The same 20 pieces as bench/a2a_agent_bench_langgraph.mjs.
const std::vector<std::string> kAnswerTokens = {
    "It ", "is ",    "sunny ",  "and ", "22°C ",  "in ",    "Paris ", "right ", "now, ", "with ",
    "a ",  "light ", "breeze ", "and ", "clear ", "skies ", "all ",   "day ",   "long",  "."};
constexpr double kWaitSeconds = 24 * 3600.0;  // "wait": until the task is canceled

lc::ScriptedAnswer answer_by_rule(const std::vector<lc::MessagePtr>& messages) {
  const lc::MessagePtr& last = messages.back();
  if (std::dynamic_pointer_cast<lc::ToolMessage>(last)) return {.tokens = kAnswerTokens};
  if (last->text() == "wait") return {.tokens = {"."}, .token_delay = kWaitSeconds};
  return {.tool_calls = {lc::ToolCall{"call_weather_1", "get_weather", rt::Map{{"city", "Paris"}}}}};
}

std::shared_ptr<agents::LangGraphReactAgent> build_agent() {
  agents::ReactAgentOptions options = demo::demo_agent_options();
  options.model = std::make_shared<lc::FakeChatModel>(lc::FakeChatModel::Responder(answer_by_rule));
  return agents::make_agent<agents::LangGraphReactAgent>(std::move(options));
}

rt::Awaitable<int> serve(std::string host, std::uint16_t port) {
  rt::HttpServerOptions options;
  options.host = host;
  options.port = port;
  rt::HttpServer http(rt::current_executor(), options);
  std::shared_ptr<agents::LangGraphReactAgent> agent = build_agent();
  const std::uint16_t bound = http.start();
  agent->to_a2a(demo::demo_card(rt::http_origin(host, bound) + "/")).install(http);
  std::cout << bound << std::endl;
  // The driver script ends us by closing our standard input.
  auto wait_for_stdin_end = [] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  };
  co_await rt::to_thread(std::move(wait_for_stdin_end));
  co_await http.stop(std::chrono::milliseconds(100));
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "server" || args.size() > 3) {
    std::cerr << "usage: a2a_agent_bench server [HOST [PORT]]\n";
    return 2;
  }
  // The agent logs info lines at each model turn and task; the JS peer logs nothing.
  ornil_agents::utils::LoggerManager().set_level(rt::logging::WARNING);
  try {
    const std::string host = args.size() > 1 ? args[1] : "127.0.0.1";
    const auto port = static_cast<std::uint16_t>(args.size() > 2 ? std::stoi(args[2]) : 0);
    return rt::run(serve(host, port));
  } catch (const std::exception& e) {
    std::cerr << "a2a_agent_bench: " << e.what() << "\n";
    return 1;
  }
}
