// A user's file that defines one ReAct agent and runs it: what bench/run_build_probe compiles to
// time the agent headers.
#include "ornil_agents/agent/langgraph_react_agent.hpp"

namespace agents = ornil_agents::agent;
namespace rt = ornil::rt;

std::shared_ptr<agents::LangGraphReactAgent> make_helper(rt::Value tools) {
  agents::ReactAgentOptions options;
  options.name = "helper";
  options.instruction = "You answer questions in one short sentence.";
  options.model = "openai/gpt-4o-mini";
  options.tools = std::move(tools);
  return agents::make_agent<agents::LangGraphReactAgent>(std::move(options));
}

rt::Awaitable<std::string> ask(std::shared_ptr<agents::LangGraphReactAgent> agent, std::string query) {
  rt::Map result = co_await agent->arun(std::move(query), {});
  co_return result.at("output").str();
}
