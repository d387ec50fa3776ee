// Metadata as consumers read it: plain keys and values only, enumeration members replaced by their
// values at any depth, and metadata that did not change since the previous response shared with it.
#include <algorithm>

#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::utils::a2a_connector {

namespace {

// What JSON cannot hold is written by its type and text, so it never reads as a JSON value.
rt::Value typed_text(const rt::Value& value) {
  if (value.is_enum()) return rt::Value(std::string(value.as_enum().value));
  return rt::Value("<" + value.type_name() + " " + value.repr() + ">");
}

}  // namespace

std::string metadata_hash(const rt::Map& metadata) {
  // The top-level entries in key order; their values written whole, as typed JSON.
  std::vector<const rt::Map::Entry*> entries;
  entries.reserve(metadata.size());
  for (const auto& entry : metadata) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  rt::Map sorted;
  for (const auto* entry : entries) sorted.set(entry->first, entry->second);
  rt::JsonDumpOptions options{
      .separators = rt::JsonSeparators::compact(), .ensure_ascii = false, .default_fn = typed_text};
  return rt::crypto::sha256_hex(rt::dump_json(rt::Value(std::move(sorted)), options));
}

rt::Value normalise_value(const rt::Value& value) {
  if (value.is_enum()) return rt::Value(std::string(value.as_enum().value));
  if (value.is_map()) {
    rt::Map out;
    for (const auto& [key, item] : value.as_map()) out.set(key, normalise_value(item));
    return rt::Value(std::move(out));
  }
  if (value.is_list()) {
    rt::List out;
    out.reserve(value.as_list().size());
    for (const rt::Value& item : value.as_list()) out.push_back(normalise_value(item));
    return rt::Value(std::move(out));
  }
  return value;
}

rt::Map normalise_metadata(const rt::Map& response, ExchangeState& state) {
  rt::Map out = response;
  const rt::Value* metadata = out.find("metadata");
  if (!metadata || !metadata->is_map()) return out;
  std::string hash = metadata_hash(metadata->as_map());
  if (state.metadata_hash && *state.metadata_hash == hash) {
    out.set("metadata", state.normalised_metadata);
    return out;
  }
  rt::Value normalised = normalise_value(*metadata);
  out.set("metadata", normalised);
  state.metadata_hash = std::move(hash);
  state.normalised_metadata = std::move(normalised);
  return out;
}

}  // namespace ornil_agents::utils::a2a_connector
