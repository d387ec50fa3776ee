// The kinds of event a Langflow server streams while it runs a flow.
#pragma once

#include "runtime/value/enums.hpp"

namespace ornil_agents::clients::langflow {

// A string enumeration: a member equals its text, so a plain "add_message" read from the wire
// matches ADD_MESSAGE. UNKNOWN marks every other event and is never matched against the wire.
ORNIL_STRING_ENUM(LangflowEventType, (ADD_MESSAGE, "add_message"), (END, "end"), (UNKNOWN, "unknown"));

}  // namespace ornil_agents::clients::langflow
