// Tools: what a server lists (tools/list) and what calling one gives (tools/call).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mcp/types/content.hpp"
#include "platform/mcp/types/wire.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

// Hints about a tool's behaviour. Hints only: a client must not trust them from an untrusted server.
// model_dump() gives every hint, null where the server gave none, then any extra the server sent.
struct ToolAnnotations : rt::Record<ToolAnnotations> {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;    // "readOnlyHint"
  std::optional<bool> destructive_hint;  // "destructiveHint"
  std::optional<bool> idempotent_hint;   // "idempotentHint"
  std::optional<bool> open_world_hint;   // "openWorldHint"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// One tool as a server lists it. The schemas are JSON Schema maps, kept as the server sent them.
struct Tool : rt::Record<Tool> {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  rt::Map input_schema;                  // "inputSchema"
  std::optional<rt::Map> output_schema;  // "outputSchema"
  std::optional<ToolAnnotations> annotations;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The result of tools/list: one page, and the cursor of the next when there is one.
struct ListToolsResult : rt::Record<ListToolsResult> {
  std::vector<Tool> tools;
  std::optional<std::string> next_cursor;  // "nextCursor"
  std::optional<rt::Map> meta;             // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// Params of tools/call.
struct CallToolRequestParams : rt::Record<CallToolRequestParams> {
  std::string name;
  std::optional<rt::Map> arguments;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The result of tools/call. A tool's own failure comes back as a result with isError true (and is not
// a protocol error); an absent isError means false.
struct CallToolResult : rt::Record<CallToolResult> {
  std::vector<ContentBlock> content;
  std::optional<rt::Map> structured_content;  // "structuredContent"
  std::optional<bool> is_error;               // "isError"
  std::optional<rt::Map> meta;                // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::mcp
