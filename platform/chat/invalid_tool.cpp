/*
 * Builds the input map for the tool and turns that map into one sentence of text. The schema
 * declares the two keys, invalid_tool_input writes them and arun reads them back by name, so the
 * three must change together.
 */
#include "platform/chat/invalid_tool.hpp"

namespace ornil::lc {

namespace {

ToolSchema invalid_tool_schema() {
  return ToolSchema::Builder("InvalidToolInput")
      .field("requested_tool_name", arg_string("The name the agent asked for"), true)
      .field("available_tool_names", arg_array(arg_string(), "The names of the tools there are"), true)
      .build();
}

}  // namespace

rt::Value invalid_tool_input(const rt::Map& name_to_tool_map, const std::string& requested_tool_name) {
  rt::List names;
  for (const auto& name : name_to_tool_map.keys()) names.push_back(name);
  return rt::Map{{"requested_tool_name", requested_tool_name},
                 {"available_tool_names", rt::Value(std::move(names))}};
}

InvalidTool::InvalidTool()
    : BaseTool("invalid_tool", "Called when tool name is invalid. Suggests valid tool names.",
               invalid_tool_schema()) {}

rt::Awaitable<rt::Value> InvalidTool::arun(rt::Map args, RunnableConfig) {
  std::string names;
  for (const rt::Value& name : args.at("available_tool_names").as_list()) {
    // The separator is written only once there is text before it: names a and b give "a, b", while
    // an empty list leaves the string empty, which the return below turns into "none".
    if (!names.empty()) names += ", ";
    names += name.str();
  }
  co_return rt::Value("Tool '" + args.at("requested_tool_name").as_text() +
                      "' does not exist. Available tools: " + (names.empty() ? std::string("none") : names) +
                      ".");
}

}  // namespace ornil::lc
