// The contract of a client for an object store: byte contents under text keys, with an optional
// content type and text metadata, that can be tested for, read, removed and shared by presigned URL.
// Which store, bucket and credentials a client uses is the implementation's concern.
//
//   class MyStore : public BaseObjectStorageClient { ... all five operations ... };
//   store.upload("reports/1", rt::Bytes("..."), std::nullopt, "text/plain", {{"owner", "me"}});
//   rt::Bytes body = store.get("reports/1");  // KeyError when nothing is stored there
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil_agents::storage {

// What upload stores: bytes, or a seekable stream of bytes read from its current position (the
// caller keeps the stream alive for the call).
using FileStream = std::variant<ornil::rt::Bytes, std::istream*>;
// Text metadata of an object, in the order it is sent.
using ObjectMetadata = std::vector<std::pair<std::string, std::string>>;

// Every operation blocks its caller until the store answers. A class that leaves one of them out
// cannot be instantiated; each base body raises NotImplementedError without a message.
class BaseObjectStorageClient {
 public:
  virtual ~BaseObjectStorageClient() = default;

  // Whether an object is stored under `object_key`.
  virtual bool object_exists(const std::string& object_key) = 0;
  // Stores the bytes, or the stream's content, under `object_key`; returns the key it was stored under.
  virtual std::string upload(const std::string& object_key, FileStream file_stream,
                             std::optional<std::string> filename = std::nullopt,
                             std::optional<std::string> content_type = std::nullopt,
                             std::optional<ObjectMetadata> metadata = std::nullopt) = 0;
  // The object's content; KeyError when no object is stored under the key.
  virtual ornil::rt::Bytes get(const std::string& object_key) = 0;
  // Removes the object stored under `object_key`.
  virtual void delete_(const std::string& object_key) = 0;
  // A URL through which the object can be fetched directly for `expires` hours, the store putting
  // `response_headers` into its answer.
  virtual std::string generate_presigned_url(
      const std::string& object_key, std::int64_t expires = 24,
      std::optional<ObjectMetadata> response_headers = std::nullopt) = 0;
};

}  // namespace ornil_agents::storage
