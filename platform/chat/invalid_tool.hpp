// The tool an agent executor runs in place of one its planning agent asked for by a name it does not
// have: its observation tells the model which tools there are, so the next turn can pick one.
#pragma once

#include <string>

#include "platform/chat/base_tool.hpp"

namespace ornil::lc {

class InvalidTool : public BaseTool {
 public:
  // Takes "requested_tool_name" (text) and "available_tool_names" (a list of texts).
  InvalidTool();

  std::string type_name() const override { return "InvalidTool"; }

 protected:
  // "Tool '<requested>' does not exist. Available tools: <a>, <b>." (", " between the names; "none"
  // when there are none).
  rt::Awaitable<rt::Value> arun(rt::Map args, RunnableConfig config) override;
};

// InvalidTool's input for a requested name, given the executor's tool-name map (names in its order).
rt::Value invalid_tool_input(const rt::Map& name_to_tool_map, const std::string& requested_tool_name);

}  // namespace ornil::lc
