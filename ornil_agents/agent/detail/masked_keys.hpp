// How the ReAct agent shows a mapping of configuration values or tool arguments in a log line: its
// keys, each value written as "***". Those values can be credentials or whole stored outputs.
#pragma once

#include <string>

#include "runtime/value/value.hpp"

namespace ornil_agents::agent::detail {

// {'key': '***', ...} in the mapping's order.
std::string masked_keys(const ornil::rt::Map& map);

}  // namespace ornil_agents::agent::detail
