// Reading one key of a server's entry with its default: absent gives the default, a present value is
// used as it is, and a value of the wrong kind is rt::TypeError naming the server and the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mcp/client/tools_library.hpp"

namespace ornil_agents::mcp::client::detail {

// rt::TypeError "MCP server '{server}': \"{key}\" must be {expected}, got {kind}".
[[noreturn]] void wrong_kind(const std::string& server_name, std::string_view key, std::string_view expected,
                             const ornil::rt::Value& given);

// Absent or null gives `fallback`.
std::optional<std::string> text_key(const std::string& server_name,
                                    const ornil::mcp::MCPConfiguration& config, std::string_view key,
                                    std::optional<std::string> fallback);
// A number of seconds (an integer or a float, not a bool).
double seconds_key(const std::string& server_name, const ornil::mcp::MCPConfiguration& config,
                   std::string_view key, double fallback);
// A list of texts; absent gives an empty list.
std::vector<std::string> text_list_key(const std::string& server_name,
                                       const ornil::mcp::MCPConfiguration& config, std::string_view key);
// A map from text to text, in its order; absent gives an empty one.
std::vector<std::pair<std::string, std::string>> text_map_key(const std::string& server_name,
                                                              const ornil::mcp::MCPConfiguration& config,
                                                              std::string_view key);

}  // namespace ornil_agents::mcp::client::detail
