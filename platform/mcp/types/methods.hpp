// The method names this layer sends and answers.
#pragma once

#include <string_view>

namespace ornil::mcp::method {

// Names of requests, which carry an id and get a response. The slash is part of the name, which
// has to match the peer's exactly.
inline constexpr std::string_view INITIALIZE = "initialize";
inline constexpr std::string_view PING = "ping";
inline constexpr std::string_view TOOLS_LIST = "tools/list";
inline constexpr std::string_view TOOLS_CALL = "tools/call";
inline constexpr std::string_view RESOURCES_LIST = "resources/list";
inline constexpr std::string_view RESOURCES_TEMPLATES_LIST = "resources/templates/list";
inline constexpr std::string_view RESOURCES_READ = "resources/read";

// Names of notifications, which carry no id, so the peer sends no answer, not even an error.
inline constexpr std::string_view NOTIFICATION_INITIALIZED = "notifications/initialized";
inline constexpr std::string_view NOTIFICATION_CANCELLED = "notifications/cancelled";
inline constexpr std::string_view NOTIFICATION_PROGRESS = "notifications/progress";

}  // namespace ornil::mcp::method
