// The demo agent as demo_server publishes it, for every program that serves it (the demo server,
// the A2A agent benchmark): the agent's options without a model, and its agent card.
//
//   agents::ReactAgentOptions options = demo::demo_agent_options();
//   options.model = "openai/gpt-4o-mini";
//   auto agent = agents::make_agent<agents::LangGraphReactAgent>(std::move(options));
//   agent->to_a2a(demo::demo_card("http://127.0.0.1:8000/")).install(http);
#pragma once

#include <string>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/a2a/types/agent_card.hpp"

namespace demo {

// "weather_agent" with its instruction, the demo tools and token streaming on; the caller adds the
// model and its settings.
ornil_agents::agent::ReactAgentOptions demo_agent_options();

// The agent's card, served at `url`: streaming, text in and out, one weather-and-time skill.
ornil::a2a::AgentCard demo_card(std::string url);

}  // namespace demo
