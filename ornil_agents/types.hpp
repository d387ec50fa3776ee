// Type definitions the rest of the library uses, in one place. Exports, in order: A2AEvent,
// A2AStreamEventType, ToolCallInfo, ToolResultInfo (the very types of the event schema),
// AgentProtocol, ChatMessage.
#pragma once

#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/types/agent_protocol.hpp"
#include "ornil_agents/types/chat_message.hpp"

namespace ornil_agents::types {

using schema::A2AEvent;
using schema::A2AStreamEventType;
using schema::ToolCallInfo;
using schema::ToolResultInfo;

}  // namespace ornil_agents::types
