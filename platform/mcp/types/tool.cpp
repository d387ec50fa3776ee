/*
 * Ties the C++ members of the tool records to their protocol keys, with one describe for each
 * record that serves both validation and dumping.
 */
#include "platform/mcp/types/tool.hpp"

namespace ornil::mcp {

void ToolAnnotations::describe(rt::FieldTable& f) {
  f.field("title", &ToolAnnotations::title);
  // The hints are optional booleans, so one the server left out stays distinct from one it set to
  // false.
  f.field("readOnlyHint", &ToolAnnotations::read_only_hint);
  f.field("destructiveHint", &ToolAnnotations::destructive_hint);
  f.field("idempotentHint", &ToolAnnotations::idempotent_hint);
  f.field("openWorldHint", &ToolAnnotations::open_world_hint);
}

void Tool::describe(rt::FieldTable& f) {
  f.field("name", &Tool::name).required();
  f.field("title", &Tool::title);
  f.field("description", &Tool::description);
  // The one schema a tool must have; a tool without it fails validation, while outputSchema may be
  // missing.
  f.field("inputSchema", &Tool::input_schema).required();
  f.field("outputSchema", &Tool::output_schema);
  f.field("annotations", &Tool::annotations);
  f.field("_meta", &Tool::meta);
}

void ListToolsResult::describe(rt::FieldTable& f) {
  f.field("tools", &ListToolsResult::tools).required();
  f.field("nextCursor", &ListToolsResult::next_cursor);
  f.field("_meta", &ListToolsResult::meta);
}

void CallToolRequestParams::describe(rt::FieldTable& f) {
  f.field("name", &CallToolRequestParams::name).required();
  f.field("arguments", &CallToolRequestParams::arguments);
  f.field("_meta", &CallToolRequestParams::meta);
}

void CallToolResult::describe(rt::FieldTable& f) {
  // Required even when structuredContent is set or isError is true.
  f.field("content", &CallToolResult::content).required();
  f.field("structuredContent", &CallToolResult::structured_content);
  f.field("isError", &CallToolResult::is_error);
  f.field("_meta", &CallToolResult::meta);
}

}  // namespace ornil::mcp
