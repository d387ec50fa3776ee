/*
 * Supplies do-nothing defaults for both operations, so a derived class overrides just those its
 * callers use.
 */
#include "ornil_agents/types/agent_protocol.hpp"

namespace ornil_agents::types {

namespace rt = ornil::rt;

rt::Value AgentProtocol::run(const std::string&, const rt::Map&) { return {}; }

rt::Awaitable<rt::Value> AgentProtocol::arun(std::string, rt::Map) { co_return rt::Value(); }

}  // namespace ornil_agents::types
