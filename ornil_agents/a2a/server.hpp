// The A2A server executors: what each agent kind published with to_a2a is served by.
// base_executor.hpp holds what they share (StatusUpdateParams, BaseA2AExecutor);
// langgraph_executor.hpp serves the graph agents (LangGraphA2AExecutor);
// google_adk_executor.hpp serves the agent-kit agent (GoogleADKExecutor).
#pragma once

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "ornil_agents/a2a/server/google_adk_executor.hpp"
#include "ornil_agents/a2a/server/langgraph_executor.hpp"
