// Per-tool configuration for any tool instance, without changing the tool's class.
//
//   inject_config_methods_into_tool(*tool, make_tool_config_schema<WeatherConfig>());
//   set_tool_config(*tool, rt::Value::map({{"units", "imperial"}}));  // the agent-level default
//   rt::Value config = get_tool_config(*tool, run_config);            // what one run uses
//
// Injection attaches a schema and an empty default to that one instance (its config_attachment);
// other instances of the class are untouched, and every holder of the shared tool object sees the
// attachment. The four operations act on the attachment of the tool they are given; on a tool
// without one they raise AttributeError.
//
// The effective configuration of a run is found in the run configuration's "metadata": first the
// nested form (metadata["tool_configs"][tool name], a mapping of field values or a record of the
// schema), then the flattened form (the schema's own field names as keys of the metadata, taken only
// when every required field is present); otherwise the default. Only building a record from the
// metadata is guarded: a failure there is logged and the next source is tried. Those debug lines
// name the failed fields and error kinds only, the values shown as "***", and are built only when
// debug records are written.
#pragma once

#include <string_view>

#include "platform/chat/base_tool.hpp"
#include "platform/chat/runnable_config.hpp"
#include "platform/chat/tool_config_schema.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::tools {

// Where the attachment keeps the schema, and the default configuration.
inline constexpr std::string_view CONFIG_SCHEMA_ATTR = "_config_schema";
inline constexpr std::string_view CONFIG_ATTR = "_config";
// The attribute through which a tool declares its schema (BaseTool::tool_config_schema()).
inline constexpr std::string_view TOOL_CONFIG_SCHEMA_ATTR = "tool_config_schema";
// The metadata key of the nested form: tool name to that tool's entry.
inline constexpr std::string_view TOOL_CONFIGS_KEY = "tool_configs";

// Attaches `config_schema` and an empty default to `tool`, replacing an earlier attachment (and so
// clearing its default). Neither argument is checked.
void inject_config_methods_into_tool(ornil::lc::BaseTool& tool, ornil::lc::ToolConfigSchemaPtr config_schema);

// Sets the default: null clears it, a mapping becomes a new record of the schema (its
// ValidationError passes, the default unchanged), a record of the schema is stored as it is, and
// anything else is ValueError "Config must be an instance of <schema> or dict, got <type>".
void set_tool_config(ornil::lc::BaseTool& tool, const ornil::rt::Value& config);
// The stored default (a record, or null), not a copy.
ornil::rt::Value get_default_config(const ornil::lc::BaseTool& tool);
bool has_tool_config(const ornil::lc::BaseTool& tool);
// The configuration a run with `config` uses: from its metadata when that holds a valid one for this
// tool, else the default. TypeError for a run configuration that is neither null nor a mapping.
ornil::rt::Value get_tool_config(const ornil::lc::BaseTool& tool,
                                 const ornil::lc::RunnableConfig& config = {});

}  // namespace ornil_agents::tools
