// The storage provider for tool outputs that a storage configuration asks for.
//
//   auto provider = StorageProviderFactory::create_from_env();            // memory unless configured
//   auto objects = StorageProviderFactory::create({.storage_type = StorageType::OBJECT_STORAGE}, client);
#pragma once

#include <memory>

#include "ornil_agents/schema/storage.hpp"
#include "ornil_agents/storage/base.hpp"
#include "ornil_agents/storage/providers/base.hpp"

namespace ornil_agents::storage {

using schema::OBJECT_STORAGE_PREFIX;
using schema::StorageConfig;
using schema::StorageType;

class StorageProviderFactory {
 public:
  // MEMORY: a new in-memory provider (the client is not touched). OBJECT_STORAGE: an object storage
  // provider with the configuration's prefix and JSON flag over `object_storage_client`, or, with no
  // client, over an S3-compatible client configured from the environment; a ValueError there becomes
  // "Object storage client required but not provided and cannot create from env: <error>" (cause
  // kept), any other error passes.
  static std::shared_ptr<providers::BaseStorageProvider> create(
      const StorageConfig& config, std::shared_ptr<BaseObjectStorageClient> object_storage_client = nullptr);
  // create() with StorageConfig::from_env() (whose ValueError for an unknown type passes).
  static std::shared_ptr<providers::BaseStorageProvider> create_from_env(
      std::shared_ptr<BaseObjectStorageClient> object_storage_client = nullptr);
};

}  // namespace ornil_agents::storage
