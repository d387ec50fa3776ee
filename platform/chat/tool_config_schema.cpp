/*
 * Answers questions about a configuration record type through a field table and two stored
 * functions, which the factory template fills in for the concrete type. That keeps this class free
 * of templates, and from_config builds on validate and is_instance.
 */
#include "platform/chat/tool_config_schema.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::lc {

std::vector<std::string> ToolConfigSchema::field_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fields_->entries()) names.push_back(entry.name);
  return names;
}

std::vector<std::string> ToolConfigSchema::required_field_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fields_->entries())
    if (entry.required) names.push_back(entry.name);
  return names;
}

rt::Value ToolConfigSchema::validate(const rt::Map& entries) const { return validate_(entries); }

bool ToolConfigSchema::is_instance(const rt::Value& value) const { return is_instance_(value); }

rt::Value ToolConfigSchema::from_config(const rt::Value& config) const {
  // Only a mapping goes through validation; an existing record returns unchanged, so edits made to
  // it since are not rechecked.
  if (config.is_map()) return validate(config.as_map());
  if (is_instance(config)) return config;
  throw rt::ValueError("Config must be an instance of " + name_ + " or dict, got " + config.type_name());
}

}  // namespace ornil::lc
