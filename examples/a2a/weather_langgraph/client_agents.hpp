// The LangGraph weather clients' own agents: the A2A client of a send or a stream (its model never
// called), or the agent that answers through the remote agent's tool (register and run).
//
//   auto assistant = assistant_agent(models);             // "AssistantAgent", ChatOpenAI "gpt-4.1"
//   auto assistant = assistant_agent_langchain(models);   // "AssistantAgentLangChain", "openai/gpt-4.1"
#pragma once

#include <memory>
#include <utility>

#include "examples/a2a/weather.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"

namespace ornil_agents::examples::a2a_weather_langgraph {

// The clients' model: ChatOpenAI "gpt-4.1" with no other settings, or that id for a model invoker.
inline constexpr const char* CLIENT_MODEL = "openai/gpt-4.1";

// A LangGraphAgent "AssistantAgent" on a ChatOpenAI, with no tools.
inline std::shared_ptr<agent::LangGraphReactAgent> assistant_agent(const common::ModelChoice& models) {
  agent::ReactAgentOptions options;
  options.name = "AssistantAgent";
  options.instruction = a2a_weather::CLIENT_INSTRUCTION;
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(models.chat_openai(CLIENT_MODEL)));
  options.tools = ornil::rt::Value::list({});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

// A LangChainAgent "AssistantAgentLangChain" on the model id, given no tools.
inline std::shared_ptr<agent::LangGraphReactAgent> assistant_agent_langchain(
    const common::ModelChoice& models) {
  common::InvokerModel model = models.invoker(CLIENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = "AssistantAgentLangChain";
  options.instruction = a2a_weather::CLIENT_INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

}  // namespace ornil_agents::examples::a2a_weather_langgraph
