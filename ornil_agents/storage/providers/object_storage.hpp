// Tool outputs as objects in an S3-compatible store, one object per key, through any object
// storage client. The provider decides the object key (its prefix, then the key as it is), the
// body (JSON text, or the tagged native form of ornil_agents/storage/providers/tagged_form.hpp),
// the content type and two metadata entries ("storage_key": the key, "format": "json" or
// "tagged"), and how failures are reported; it keeps no state and never retries. A key must stay
// below the prefix: one that begins with "/" or has a "." or ".." segment is a ValueError from
// every operation, before the client is called (the tool output manager's keys are escaped and
// never do).
//
//   auto client = std::make_shared<MinioObjectStorage>(MinioConfig::from_env());
//   ObjectStorageProvider provider(client, "tool_outputs/", /*use_json=*/true);
//   provider.store("t1:call_1", rows);  // the object tool_outputs/t1:call_1
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/storage/base.hpp"
#include "ornil_agents/storage/providers/base.hpp"

namespace ornil_agents::storage::providers {

class ObjectStorageProvider : public BaseStorageProvider {
 public:
  // A non-empty `prefix` loses its trailing "/"s and gets exactly one; nothing else is touched.
  explicit ObjectStorageProvider(std::shared_ptr<BaseObjectStorageClient> client, std::string prefix = "",
                                 bool use_json = false);

  std::shared_ptr<BaseObjectStorageClient> client;
  std::string prefix;  // empty, or ending in exactly one "/"
  bool use_json;       // JSON bodies; otherwise the tagged native form

  // StorageError "Failed to store data in object storage: <error>" for any failure, serialising
  // included ("Failed to serialize data: <error>": an object handle, or NaN or an infinity in JSON).
  void store(const std::string& key, const ornil::rt::Value& data) override;
  // KeyError "Key '<key>' not found in object storage: <error>" for a missing object; StorageError
  // "Failed to retrieve data from object storage: <error>" for any other failure, a body that does
  // not read as this provider's form included.
  ornil::rt::Value retrieve(const std::string& key) override;
  // The client's answer; false, with the warning "Failed to check object existence: <error>", when
  // the client fails.
  bool exists(const std::string& key) override;
  // Never fails: a client failure is the warning "Failed to delete object <object key>: <error>".
  void delete_(const std::string& key) override;
  // NotImplementedError "list_keys not yet implemented for object storage".
  std::vector<std::string> list_keys(const std::string& prefix = "") override;
  // Warns "clear() not implemented for object storage - too dangerous", then NotImplementedError
  // "Batch clear not implemented for safety reasons"; nothing is deleted.
  void clear() override;
  // The client's presigned URL for `expires_hours` hours; StorageError "Failed to generate presigned
  // URL: <error>" when the client fails.
  std::optional<std::string> get_presigned_url(const std::string& key,
                                               std::int64_t expires_hours = 24) override;

  // The prefix, then the key; ValueError "Storage key must not begin with '/' or have a '.' or '..'
  // segment: '<key>'".
  std::string _get_object_key(const std::string& key) const;
  // StorageError "Failed to serialize data: <error>" / "Failed to deserialize data: <error>".
  ornil::rt::Bytes _serialize_data(const ornil::rt::Value& data) const;
  ornil::rt::Value _deserialize_data(const ornil::rt::Bytes& data_bytes) const;
};

}  // namespace ornil_agents::storage::providers
