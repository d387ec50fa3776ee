// The per-request tool configuration pair's shared values: the port, the query and the two tenants
// with the keys the currency tool ships with for them (settings of the programs: --auth-key and
// --override-auth-key).
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_tool_config {

inline constexpr std::uint16_t SERVER_PORT = 8885;
inline constexpr const char* AGENT_MODEL = "openai/gpt-4o-mini";  // both programs', built into an invoker
inline constexpr const char* QUERY = "Convert 100 USD to EUR";

// The tool name the configurations are kept under.
inline constexpr const char* CURRENCY_TOOL = "currency_exchange";
// The agent's default tenant, and the one a request of the client switches to.
inline constexpr const char* DEFAULT_TENANT = "premium_corp";
inline constexpr const char* DEFAULT_AUTH_KEY = "vintage_key_908";
inline constexpr const char* OVERRIDE_TENANT = "standard_business";
inline constexpr const char* OVERRIDE_AUTH_KEY = "baseline_key_807";

}  // namespace ornil_agents::examples::a2a_tool_config
