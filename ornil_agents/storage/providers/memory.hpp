// Tool outputs in process memory: the default provider. Values are held by reference (the very Value
// stored is the one retrieved; a map or list changed after storing shows in every later read), keys
// keep the order in which they were first stored, and nothing is copied, serialised or limited.
//
//   InMemoryStorageProvider provider;
//   provider.store("t1:call_1", rows);
//   provider.retrieve("t1:call_1").is(rows);  // true
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ornil_agents/storage/providers/base.hpp"

namespace ornil_agents::storage::providers {

class InMemoryStorageProvider : public BaseStorageProvider {
 public:
  InMemoryStorageProvider() = default;

  // Replaces what `key` held; a replaced key keeps its place, a deleted one stored again goes last.
  void store(const std::string& key, const ornil::rt::Value& data) override;
  // KeyError "Key '<key>' not found in memory storage" for a key that is not stored.
  ornil::rt::Value retrieve(const std::string& key) override;
  bool exists(const std::string& key) override;
  void delete_(const std::string& key) override;
  // A snapshot of the keys that begin with `prefix` (case-sensitive), in their order.
  std::vector<std::string> list_keys(const std::string& prefix = "") override;
  // Empties the provider whole, whoever stored the keys.
  void clear() override;

  // The stored values' text-form sizes added up afresh (a value stored under two keys counts
  // twice; keys never count).
  std::int64_t size_bytes() const;
  std::int64_t count() const;

 private:
  ornil::rt::Map storage_;
};

}  // namespace ornil_agents::storage::providers
