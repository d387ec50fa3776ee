// The agent classes of the library, from one include: AgentInterface, BaseAgent.
#pragma once

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/interface.hpp"
