/*
 * Turns a storage configuration into a ready provider. The environment variant only loads the
 * configuration and passes it on with the client; the choice of provider and the building of a
 * missing client happen in one place.
 */
#include "ornil_agents/storage/config.hpp"

#include "ornil_agents/storage/clients/minio_client.hpp"
#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/storage/providers/object_storage.hpp"

namespace ornil_agents::storage {

namespace rt = ornil::rt;

std::shared_ptr<providers::BaseStorageProvider> StorageProviderFactory::create(
    const StorageConfig& config, std::shared_ptr<BaseObjectStorageClient> object_storage_client) {
  // Decided before the client is looked at, so memory storage works with no object storage
  // settings at all.
  if (config.storage_type == StorageType::MEMORY)
    return std::make_shared<providers::InMemoryStorageProvider>();
  if (!object_storage_client) {
    try {
      // The constructor looks the bucket up at once, so this line may block on the network; a
      // ConnectionError or PermissionError from it is not caught below and reaches the caller
      // unwrapped.
      object_storage_client = std::make_shared<clients::MinioObjectStorage>(clients::MinioConfig::from_env());
    } catch (const rt::ValueError& error) {
      throw rt::ValueError(
          std::string("Object storage client required but not provided and cannot create from env: ") +
              error.message(),
          std::current_exception());
    }
  }
  return std::make_shared<providers::ObjectStorageProvider>(std::move(object_storage_client),
                                                            config.object_prefix, config.object_use_json);
}

std::shared_ptr<providers::BaseStorageProvider> StorageProviderFactory::create_from_env(
    std::shared_ptr<BaseObjectStorageClient> object_storage_client) {
  return create(StorageConfig::from_env(), std::move(object_storage_client));
}

}  // namespace ornil_agents::storage
