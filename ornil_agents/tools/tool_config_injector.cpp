/*
 * Keeps a schema and a default configuration on a tool instance and works out which configuration
 * one run uses. Injection has to come first, because the other public operations reach their data
 * through attachment, which throws without it. get_tool_config tries the nested form in the run's
 * metadata, then the flattened form, then the default; a null value means that a source had
 * nothing usable and the next one is due. Errors from building a record out of metadata are caught
 * and logged with the values masked, whereas errors from setting a default reach the caller.
 */
#include "ornil_agents/tools/tool_config_injector.hpp"

#include <set>
#include <string>
#include <vector>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::logging::Logger& tool_config_injector_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.tools.tool_config_injector");
  return instance;
}

const lc::ToolConfigAttachment& attachment(const lc::BaseTool& tool) {
  if (!tool.config_attachment)
    throw rt::AttributeError("Tool '" + tool.name + "' has no configuration operations: inject them first");
  return *tool.config_attachment;
}

// An error of building a configuration, told without the values it was given (they may be keys or
// tenant ids): a validation error names its fields and error kinds, any other error its kind.
std::string redacted_error(const std::exception_ptr& error) {
  try {
    // Rethrown so that the handlers below can tell the kinds of error apart.
    std::rethrow_exception(error);
  } catch (const rt::ValidationError& e) {
    const size_t count = e.errors().size();
    std::string text =
        std::to_string(count) + " validation error" + (count == 1 ? "" : "s") + " for " + e.title();
    for (const rt::FieldError& field : e.errors()) {
      text += "\n";
      // Joins the parts of a nested location with dots: "address" and "city" become
      // "address.city".
      for (size_t i = 0; i < field.loc.size(); ++i) text += (i ? "." : "") + field.loc[i];
      text += "\n  [type=" + field.type + ", input_value=***]";
    }
    return text;
  } catch (...) {
    return rt::error_type_name(error) + ": ***";
  }
}

// Logs a failed build at debug level, the error told only when the line is written.
void log_failed_validation(const char* form, const std::string& tool_name, const std::exception_ptr& error) {
  if (!tool_config_injector_logger().is_enabled_for(rt::logging::DEBUG)) return;
  tool_config_injector_logger().debug("Failed to validate %s config for tool '%s': %s", form, tool_name,
                                      redacted_error(error));
}

std::string list_repr(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + rt::repr_text(names[i]);
  return out + "]";
}

// Differs from list_repr only in its braces; the names keep the order of the vector and are not
// sorted.
std::string set_repr(const std::vector<std::string>& names) {
  std::string out = "{";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + rt::repr_text(names[i]);
  return out + "}";
}

// Returns a record, or null when the metadata has no usable entry under the tool's name. Null is
// no error: the caller then tries the flattened form.
rt::Value extract_nested_config(const lc::BaseTool& tool, const lc::ToolConfigSchema& schema,
                                const rt::Map& metadata) {
  rt::Value tool_configs = metadata.get(TOOL_CONFIGS_KEY, rt::make_map());
  // A wrongly shaped "tool_configs" is passed over without a log line.
  if (!tool_configs.is_map()) return {};
  const rt::Value* entry = tool_configs.as_map().find(tool.name);
  if (!entry) return {};
  try {
    // A mapping is built into a record, while a value that is already a record of the schema is
    // taken as it is. Any other entry, such as a string, counts as no entry.
    if (entry->is_map()) return schema.validate(entry->as_map());
    if (schema.is_instance(*entry)) return *entry;
    return {};
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    log_failed_validation("nested", tool.name, error);
    return {};
  }
}

// Picks the schema's fields out of the top level of the metadata. With fields units and lang,
// metadata {"units": "metric", "user": "u1"} yields {"units": "metric"}; if lang is required, that
// ends in a warning and null, otherwise the mapping goes on to validation.
rt::Value extract_flattened_config(const lc::BaseTool& tool, const lc::ToolConfigSchema& schema,
                                   const rt::Map& metadata) {
  std::vector<std::string> fields = schema.field_names();
  if (fields.empty()) return {};
  // Only keys the schema knows are copied, so unrelated metadata does not reach validation.
  rt::Map flattened;
  for (const std::string& field : fields)
    if (const rt::Value* value = metadata.find(field)) flattened.set(field, *value);
  if (flattened.empty()) {
    // Empty metadata is not worth a line. The message lists the metadata's keys but not their
    // values.
    if (!metadata.empty() && tool_config_injector_logger().is_enabled_for(rt::logging::DEBUG))
      tool_config_injector_logger().debug(
          "No valid config fields found in flattened metadata for tool '%s'. Available metadata keys: %s, "
          "Expected config fields: %s",
          tool.name, list_repr(metadata.keys()), list_repr(fields));
    return {};
  }
  std::vector<std::string> missing;
  // Tests presence only; a field that is there with an unsuitable value is left to the validation
  // below.
  for (const std::string& required : schema.required_field_names())
    if (!flattened.contains(required)) missing.push_back(required);
  if (!missing.empty()) {
    tool_config_injector_logger().warning("Missing required fields for flattened config in tool '%s': %s",
                                          tool.name, set_repr(missing));
    return {};
  }
  try {
    return schema.validate(flattened);
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    log_failed_validation("flattened", tool.name, error);
    return {};
  }
}

rt::Value extract_runtime_config(const lc::BaseTool& tool, const lc::RunnableConfig& config) {
  if (config.is_null()) return {};
  // Thrown outside the guarded part, so it reaches the caller of get_tool_config even when a
  // default is set.
  if (!config.is_map()) throw rt::TypeError("Run configuration must be a mapping, got " + config.type_name());
  // Without a schema no record can be built from metadata, so the default applies.
  if (config.as_map().empty() || !tool.config_attachment || !tool.config_attachment->schema) return {};
  rt::Value metadata = config.get(lc::CONFIG_METADATA, rt::make_map());
  if (!metadata.is_map()) return {};
  const lc::ToolConfigSchema& schema = *tool.config_attachment->schema;
  rt::Value nested = extract_nested_config(tool, schema, metadata.as_map());
  // The two forms are not merged: a usable nested entry wins whole, and flattened fields beside it
  // are ignored.
  if (!nested.is_null()) return nested;
  return extract_flattened_config(tool, schema, metadata.as_map());
}

}  // namespace

void inject_config_methods_into_tool(lc::BaseTool& tool, lc::ToolConfigSchemaPtr config_schema) {
  // A null schema is accepted here; set_tool_config then takes nothing but null for this tool.
  tool.config_attachment = lc::ToolConfigAttachment{std::move(config_schema), rt::Value()};
}

void set_tool_config(lc::BaseTool& tool, const rt::Value& config) {
  const lc::ToolConfigAttachment& attached = attachment(tool);
  if (config.is_null()) {
    // Written through the tool because attached is a const reference to the same attachment.
    tool.config_attachment->default_config = rt::Value();
    return;
  }
  // With no schema even a mapping is refused, and the message says None where the schema's name
  // would stand.
  if (!attached.schema)
    throw rt::ValueError("Config must be an instance of None or dict, got " + config.type_name());
  // Built into a local first, so that an exception leaves the earlier default in place.
  rt::Value record = attached.schema->from_config(config);
  tool.config_attachment->default_config = std::move(record);
}

rt::Value get_default_config(const lc::BaseTool& tool) { return attachment(tool).default_config; }

bool has_tool_config(const lc::BaseTool& tool) { return !attachment(tool).default_config.is_null(); }

rt::Value get_tool_config(const lc::BaseTool& tool, const lc::RunnableConfig& config) {
  // Fetched before the run configuration is read, so a tool without an attachment throws whatever
  // the run holds.
  const lc::ToolConfigAttachment& attached = attachment(tool);
  rt::Value runtime = extract_runtime_config(tool, config);
  if (!runtime.is_null()) return runtime;
  return attached.default_config;
}

}  // namespace ornil_agents::tools
