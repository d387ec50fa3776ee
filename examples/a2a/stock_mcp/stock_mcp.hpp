// The stock and MCP pair's shared values: the stock server's agent name and port, and the port of
// the example SSE MCP server the combined example also reaches.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_stock_mcp {

inline constexpr const char* SERVER_AGENT_NAME = "StockAgent";
inline constexpr std::uint16_t SERVER_PORT = 8002;
inline constexpr std::uint16_t MCP_SERVER_PORT = 8000;

}  // namespace ornil_agents::examples::a2a_stock_mcp
