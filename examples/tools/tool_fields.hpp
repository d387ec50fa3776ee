// The chat-layer fields an example tool class takes at construction: each one given replaces the
// class's own value, each one left out keeps it, as a host tool's fields are overridden by name.
//
//   auto lookup = std::make_shared<TimeTool>(ToolFields{.name = "clock"});   // named "clock"
#pragma once

#include <optional>
#include <string>

namespace ornil_agents::examples::tools {

struct ToolFields {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  // For the tools that declare the field (search, retrieval, time): whether they ask for their
  // outputs to be kept as history, which reference extraction only notes.
  std::optional<bool> save_output_history = std::nullopt;
};

}  // namespace ornil_agents::examples::tools
