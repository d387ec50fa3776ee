// A tool's configuration schema: the record type whose instances configure one tool (an API key,
// a default user), declared by a tool class or set on one tool instance, and the configuration
// attached to one instance. Configuration records are the runtime's validated records.
//
//   struct WeatherConfig : rt::Record<WeatherConfig> { std::string units = "metric"; ... };
//   auto schema = make_tool_config_schema<WeatherConfig>();
//   rt::Value record = schema->from_config(rt::Value::map({{"units", "imperial"}}));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

class ToolConfigSchema {
 public:
  // The record type's name, as errors show it.
  const std::string& name() const noexcept { return name_; }
  // Field names in table order, and those declared required.
  std::vector<std::string> field_names() const;
  std::vector<std::string> required_field_names() const;

  // A new record of the schema from a mapping's entries (ValidationError titled with the schema's
  // name on failure).
  rt::Value validate(const rt::Map& entries) const;
  // Whether value holds a record of exactly this schema.
  bool is_instance(const rt::Value& value) const;
  // A mapping becomes a new record; a record of the schema is returned as it is (not copied or
  // checked again); anything else is the ValueError
  // "Config must be an instance of <schema> or dict, got <type>".
  rt::Value from_config(const rt::Value& config) const;

  template <rt::ValidatedRecord R>
  friend std::shared_ptr<const ToolConfigSchema> make_tool_config_schema();

 private:
  ToolConfigSchema() = default;

  std::string name_;
  const rt::FieldTable* fields_ = nullptr;
  std::function<rt::Value(const rt::Map&)> validate_;
  std::function<bool(const rt::Value&)> is_instance_;
};

using ToolConfigSchemaPtr = std::shared_ptr<const ToolConfigSchema>;

template <rt::ValidatedRecord R>
std::shared_ptr<const ToolConfigSchema> make_tool_config_schema() {
  std::shared_ptr<ToolConfigSchema> schema(new ToolConfigSchema());
  schema->name_ = rt::class_name(typeid(R));
  schema->fields_ = &R::fields();
  schema->validate_ = [](const rt::Map& entries) {
    return rt::Value(std::make_shared<R>(R::model_validate(entries)));
  };
  schema->is_instance_ = [](const rt::Value& value) { return value.object_as<R>() != nullptr; };
  return schema;
}

// What configuring one tool instance attaches to it: the schema and the default configuration (a
// record of the schema, or null for none). It belongs to that instance only.
struct ToolConfigAttachment {
  ToolConfigSchemaPtr schema;
  rt::Value default_config;
};

}  // namespace ornil::lc
