// The key/value contract behind which tool outputs are kept outside the model's context. Keys are
// text, values any Value. A missing key is a KeyError from retrieve (and no error for delete); every
// other failure to store, read or serialise is a StorageError, carrying the caught error as its cause.
//
//   provider->store("t1:call_1", rows);
//   rt::Value rows = provider->retrieve("t1:call_1");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::storage::providers {

// A failed storage operation: the message names the operation and the underlying error.
class StorageError : public ornil::rt::Error {
 public:
  using Error::Error;
  std::string_view type_name() const noexcept override { return "StorageError"; }
};

// A provider class must implement the six abstract operations; the base body of each does nothing
// and returns an empty result. Providers take no locks: callers that share one serialise their calls.
class BaseStorageProvider {
 public:
  virtual ~BaseStorageProvider() = default;

  virtual void store(const std::string& key, const ornil::rt::Value& data) = 0;
  // KeyError when nothing is stored under `key`, StorageError when the read fails otherwise.
  virtual ornil::rt::Value retrieve(const std::string& key) = 0;
  virtual bool exists(const std::string& key) = 0;
  // A key that holds nothing is no error.
  virtual void delete_(const std::string& key) = 0;
  // The stored keys that begin with `prefix` (every key for the empty prefix).
  virtual std::vector<std::string> list_keys(const std::string& prefix = "") = 0;
  // Removes every stored value; NotImplementedError from a provider that does not offer it.
  virtual void clear() = 0;
  // A URL giving direct access to the value for `expires_hours` hours. This default warns "This
  // class get_presigned_url not implemented for this storage provider" and returns none.
  virtual std::optional<std::string> get_presigned_url(const std::string& key,
                                                       std::int64_t expires_hours = 24);
};

}  // namespace ornil_agents::storage::providers
