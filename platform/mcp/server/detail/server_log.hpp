// The log of the MCP server: its sessions and the connections that serve them.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil::mcp::detail {

inline rt::logging::Logger& server_logger() { return rt::logging::get_logger("mcp.server"); }

}  // namespace ornil::mcp::detail
