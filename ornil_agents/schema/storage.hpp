// Where tool outputs kept outside the model's context go: process memory or an object store.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/enums.hpp"

namespace ornil_agents::schema {

ORNIL_STRING_ENUM(StorageType, (MEMORY, "memory"), (OBJECT_STORAGE, "object_storage"));

// The default prefix of the object keys tool outputs are stored under.
inline constexpr std::string_view OBJECT_STORAGE_PREFIX = "tool_outputs/";

// A plain record: built field by field, nothing validated; all defaults mean in-memory storage.
struct StorageConfig {
  StorageType storage_type = StorageType::MEMORY;
  std::string object_prefix = std::string(OBJECT_STORAGE_PREFIX);  // object storage only
  bool object_use_json = false;  // object storage only: write outputs as JSON text

  // From TOOL_OUTPUT_STORAGE_TYPE, TOOL_OUTPUT_OBJECT_PREFIX and TOOL_OUTPUT_USE_JSON, read at
  // each call (a variable set to "" counts as set). The storage type is MEMORY when unset or
  // "memory" and OBJECT_STORAGE for "object_storage", in any case; any other text is a ValueError
  // "Unknown storage type: <value>". The prefix is taken as it is; the JSON flag is true for
  // "true", "1", "yes" or "on" in any case.
  static StorageConfig from_env();

  bool operator==(const StorageConfig&) const = default;
};

}  // namespace ornil_agents::schema
