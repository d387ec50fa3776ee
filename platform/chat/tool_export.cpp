/*
 * Describes a tool to model APIs as a bare function declaration, or wrapped in a typed entry.
 */
#include "platform/chat/tool_export.hpp"

namespace ornil::lc {

rt::Map tool_function_declaration(const BaseTool& tool) {
  rt::Map parameters = tool.args_schema.json_schema();
  // json_schema() returns a deep copy, so the tool's own schema keeps its title.
  parameters.erase("title");
  return rt::Map{{"name", tool.name},
                 {"description", tool.description},
                 {"parameters", rt::Value(std::move(parameters))}};
}

rt::Map tool_openai_form(const BaseTool& tool) {
  return rt::Map{{"type", "function"}, {"function", rt::Value(tool_function_declaration(tool))}};
}

}  // namespace ornil::lc
