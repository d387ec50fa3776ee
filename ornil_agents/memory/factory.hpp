// Creates memory adapters by back-end name.
//
//   auto memory = MemoryFactory::create("mem0", rt::Map{{"limit", 5}, {"max_chars", 1500}});
//
// BACKENDS is the table of back ends: name to an entry that checks the environment (optional) and
// constructs the adapter from named options. Back ends register themselves (register_backend).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ornil_agents/memory/base.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::memory {

struct MemoryBackend {
  // Raises when the environment lacks what the adapter needs; may be empty.
  std::function<void()> validate_env;
  std::function<MemoryPtr(const ornil::rt::Map& options)> create;
};

class MemoryFactory {
 public:
  // ValueError "Unknown memory backend: <backend>" for a name not in the table. A failing
  // environment check or construction is logged at error level and raised again.
  static MemoryPtr create(const std::string& backend, const ornil::rt::Map& options = {});

  // Adds or replaces a back end; returns the entry it replaced (empty when none).
  static MemoryBackend register_backend(std::string name, MemoryBackend backend);
  // Removes a back end (tests restore the table with it).
  static void unregister_backend(const std::string& name);
  static std::map<std::string, MemoryBackend> BACKENDS();
};

}  // namespace ornil_agents::memory
