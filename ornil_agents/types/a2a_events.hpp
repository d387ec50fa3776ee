// Backward-compatible exports for A2A event schema; new code includes
// "ornil_agents/schema/a2a.hpp" instead. Exports, in order: A2AStreamEventType, A2AEvent,
// ToolCallInfo, ToolResultInfo.
#pragma once

#include "ornil_agents/types.hpp"

namespace ornil_agents::types {

using schema::A2AEvent;
using schema::A2AStreamEventType;
using schema::ToolCallInfo;
using schema::ToolResultInfo;

}  // namespace ornil_agents::types
