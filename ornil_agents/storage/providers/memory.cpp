/*
 * Implements the provider contract directly on one ordered map, which all the methods share
 * without a lock.
 */
#include "ornil_agents/storage/providers/memory.hpp"

#include "ornil_agents/storage/value_size.hpp"

namespace ornil_agents::storage::providers {

namespace rt = ornil::rt;

void InMemoryStorageProvider::store(const std::string& key, const rt::Value& data) {
  try {
    storage_.set(key, data);
  } catch (...) {
    // Taken inside the handler, while the exception is still current; it serves as both message
    // text and cause.
    const std::exception_ptr error = rt::current_ordinary_error();
    throw StorageError("Failed to store data in memory: " + rt::error_text(error), error);
  }
}

rt::Value InMemoryStorageProvider::retrieve(const std::string& key) {
  // A null pointer means an absent key, which keeps it distinct from a stored empty value.
  const rt::Value* found = storage_.find(key);
  if (!found) throw rt::KeyError("Key '" + key + "' not found in memory storage");
  return *found;
}

bool InMemoryStorageProvider::exists(const std::string& key) { return storage_.contains(key); }

void InMemoryStorageProvider::delete_(const std::string& key) { storage_.erase(key); }

std::vector<std::string> InMemoryStorageProvider::list_keys(const std::string& prefix) {
  std::vector<std::string> keys;
  // Scans the whole map and copies the matches, so the caller may delete keys while walking the
  // result. Prefix "t1" also matches "t10:a"; "t1:" does not.
  for (const auto& [key, value] : storage_)
    if (key.starts_with(prefix)) keys.push_back(key);
  return keys;
}

void InMemoryStorageProvider::clear() { storage_.clear(); }

std::int64_t InMemoryStorageProvider::size_bytes() const {
  std::int64_t total = 0;
  // Summed anew on each call because a stored list may have grown through another reference.
  for (const auto& [key, value] : storage_) total += text_form_size(value);
  return total;
}

std::int64_t InMemoryStorageProvider::count() const { return static_cast<std::int64_t>(storage_.size()); }

}  // namespace ornil_agents::storage::providers
