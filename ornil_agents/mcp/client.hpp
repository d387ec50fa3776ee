// The MCP clients of the agents: the facade BaseMCPClient (sessions, tool calls, resources) and its
// framework adapter LangchainMCPClient (the graph agents' structured tools).
#pragma once

#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "ornil_agents/mcp/client/langchain/client.hpp"
