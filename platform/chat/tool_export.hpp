// A tool as model APIs are told about it: a function declaration {"name", "description",
// "parameters"} whose parameters are the tool's JSON Schema (required fields, enums, defaults,
// descriptions and nested objects as declared), and the OpenAI "tools" entry
// {"type": "function", "function": <declaration>}.
#pragma once

#include "platform/chat/base_tool.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

// "parameters" is a deep copy of the argument schema without its "title" (the tool's name says
// what it is), always with "type" and "properties".
rt::Map tool_function_declaration(const BaseTool& tool);
rt::Map tool_openai_form(const BaseTool& tool);

}  // namespace ornil::lc
