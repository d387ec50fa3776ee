// Model Context Protocol related classes and functions. This header holds only the package's
// description; the MCP clients are in ornil_agents/mcp/client.hpp.
#pragma once
