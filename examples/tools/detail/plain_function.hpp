// A plain example function in the form the agent kit takes (adk::NamedFunction): its name, its
// documentation text, its parameters' schema and a body that runs the function on the caller's
// loop. The functions are quick look-ups, so they need no worker.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/adk/function_tool.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools::detail {

using PlainBody = std::function<ornil::rt::Value(const ornil::rt::Map& args)>;

// The body gets the call's arguments as the kit passes them, unchecked: each function decides
// what a missing or mistyped argument gives.
std::shared_ptr<ornil::adk::NamedFunction> plain_function(std::string name, std::string doc,
                                                          const ornil::lc::ToolSchema& parameters,
                                                          PlainBody body);

}  // namespace ornil_agents::examples::tools::detail
