// Time limits as the configuration gives them, in seconds: as milliseconds for the HTTP client, and
// as a message shows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ornil::mcp::detail {

inline std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// "%g": 30 as "30", 0.5 as "0.5".
inline std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  return buffer;
}

}  // namespace ornil::mcp::detail
