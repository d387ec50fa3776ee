// Reading one key of a server's entry with its default: absent gives the default, a present value is
// used as it is once it passes the key's check, a value of the wrong kind is rt::TypeError and one
// out of its range rt::ValueError, each naming the server and the key.
#pragma once

#include <cstdint>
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
// rt::ValueError "MCP server '{server}': \"{key}\" {what}", `what` saying what the value must be.
[[noreturn]] void out_of_range(const std::string& server_name, std::string_view key, std::string_view what);

// Absent or null gives `fallback`.
std::optional<std::string> text_key(const std::string& server_name,
                                    const ornil::mcp::MCPConfiguration& config, std::string_view key,
                                    std::optional<std::string> fallback);
// A list of texts; absent gives an empty list.
std::vector<std::string> text_list_key(const std::string& server_name,
                                       const ornil::mcp::MCPConfiguration& config, std::string_view key);
// A map from text to text, in its order; absent gives an empty one.
std::vector<std::pair<std::string, std::string>> text_map_key(const std::string& server_name,
                                                              const ornil::mcp::MCPConfiguration& config,
                                                              std::string_view key);

// What a number of seconds (an integer or a float, not a bool) may be: "must not be negative"
// (infinity allowed), or "must be a positive number of seconds", infinity allowed (a wait without
// end) or refused (a time handed on in milliseconds).
enum class Seconds { not_negative, positive, positive_finite };
double seconds_value(const std::string& server_name, std::string_view key, const ornil::rt::Value& value,
                     Seconds rule);
double seconds_key(const std::string& server_name, const ornil::mcp::MCPConfiguration& config,
                   std::string_view key, double fallback, Seconds rule);

// An integer (not a bool, not a float) of at least `minimum`: "must be at least {minimum}".
std::int64_t count_value(const std::string& server_name, std::string_view key, const ornil::rt::Value& value,
                         std::int64_t minimum);
std::int64_t count_key(const std::string& server_name, const ornil::mcp::MCPConfiguration& config,
                       std::string_view key, std::int64_t fallback, std::int64_t minimum);

}  // namespace ornil_agents::mcp::client::detail
