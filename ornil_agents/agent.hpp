// The agent classes of the library, from one include: AgentInterface, BaseAgent, BaseLangGraphAgent,
// LangGraphReactAgent, LangGraphAgent, LangChainAgent, LangflowAgent, MemoryRecallAgent, GoogleADKAgent
// (with its remote-agent tool, A2ATool).
#pragma once

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "ornil_agents/agent/google_adk_remote_agents.hpp"
#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/agent/recall_agent.hpp"
