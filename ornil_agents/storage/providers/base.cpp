/*
 * Supplies the fallback bodies of the provider interface: silent, empty results for the abstract
 * operations, and a logged warning for the presigned URL.
 */
#include "ornil_agents/storage/providers/base.hpp"

#include "ornil_agents/utils/logger_manager.hpp"

namespace ornil_agents::storage::providers {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& base_provider_logger() {
  // Looked up on the first warning and then reused; the reference outlives the temporary manager,
  // so the logger itself must too.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.storage.providers.base");
  return instance;
}

}  // namespace

// The base bodies, reached only when an implementation calls them explicitly.
void BaseStorageProvider::store(const std::string&, const rt::Value&) {}
// Gives an empty value rather than a KeyError, so an override that defers to this body hides a
// missing key.
rt::Value BaseStorageProvider::retrieve(const std::string&) { return {}; }
bool BaseStorageProvider::exists(const std::string&) { return false; }
void BaseStorageProvider::delete_(const std::string&) {}
std::vector<std::string> BaseStorageProvider::list_keys(const std::string&) { return {}; }
void BaseStorageProvider::clear() {}

std::optional<std::string> BaseStorageProvider::get_presigned_url(const std::string&, std::int64_t) {
  base_provider_logger().warning("This class get_presigned_url not implemented for this storage provider");
  return std::nullopt;
}

}  // namespace ornil_agents::storage::providers
