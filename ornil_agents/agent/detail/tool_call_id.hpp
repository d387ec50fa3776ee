// The identifier a tool call gets when the model gave it none. Both the model's message and the
// call's result carry it, so the next model turn still pairs the result with its call.
#pragma once

#include <string>

#include "runtime/value/value.hpp"

namespace ornil_agents::agent::detail {

// "tool_call_" followed by the first 8 lowercase hex digits of a random UUID.
std::string new_tool_call_id();

// True for an id the call cannot be answered under: absent, null or an empty text.
bool lacks_tool_call_id(const ornil::rt::Value* id);

}  // namespace ornil_agents::agent::detail
