/*
 * Builds the tool-output storage configuration from three environment variables. Each is read
 * through env_or, which supplies the default, and the type and the JSON flag are lower-cased
 * before they are compared, while the prefix keeps its case.
 */
#include "ornil_agents/schema/storage.hpp"

#include <stdlib.h>

#include <algorithm>

#include "runtime/value/errors.hpp"

namespace ornil_agents::schema {

namespace {

// The fallback replaces only a variable that does not exist, so a storage type set to "" ends in
// the ValueError of from_env.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = ::getenv(name);
  return value ? std::string(value) : std::string(fallback);
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

StorageConfig StorageConfig::from_env() {
  std::string type = ascii_lower(env_or("TOOL_OUTPUT_STORAGE_TYPE", "memory"));
  std::string prefix = env_or("TOOL_OUTPUT_OBJECT_PREFIX", OBJECT_STORAGE_PREFIX);
  std::string use_json = ascii_lower(env_or("TOOL_OUTPUT_USE_JSON", "false"));
  StorageConfig config;
  // A misspelt type must not send outputs to an object store no one configured.
  if (type == "memory")
    config.storage_type = StorageType::MEMORY;
  else if (type == "object_storage")
    config.storage_type = StorageType::OBJECT_STORAGE;
  else
    throw ornil::rt::ValueError("Unknown storage type: " + env_or("TOOL_OUTPUT_STORAGE_TYPE", ""));
  config.object_prefix = std::move(prefix);
  // Any other word, such as "y" or "enabled", gives false without an error, unlike an unknown
  // storage type.
  config.object_use_json = use_json == "true" || use_json == "1" || use_json == "yes" || use_json == "on";
  return config;
}

}  // namespace ornil_agents::schema
