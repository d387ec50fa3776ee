// Creates memory adapters by back-end name.
//
//   auto memory = MemoryFactory::create("mem0", rt::Map{{"limit", 5}, {"max_chars", 1500}});
//
// BACKENDS maps each back-end name to a class path, "module:Class". A module is a table of adapter
// classes, loaded on first use: the hosted adapter's module ("ornil_agents.memory.mem0_memory") is
// loaded by the first create("mem0"), never by the factory itself, and stays loaded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ornil_agents/memory/base.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::memory {

// An adapter class: its environment check (may be empty) and its construction from named options.
struct MemoryClass {
  std::function<void()> validate_env;
  std::function<MemoryPtr(const ornil::rt::Map& options)> create;
};

// A module's adapter classes by name.
using MemoryModule = std::map<std::string, MemoryClass>;

class MemoryFactory {
 public:
  // ValueError "Unknown memory backend: <backend>" for a name not in BACKENDS (exact case; nothing
  // logged). The class path's failures pass unlogged (_import_class). A failing environment check or
  // construction is logged at error level and the same error raised again.
  static MemoryPtr create(const std::string& backend, const ornil::rt::Map& options = {});

  // Back-end name to class path; {"mem0": "ornil_agents.memory.mem0_memory:Mem0Memory"}.
  static std::map<std::string, std::string> BACKENDS();
  // The class a path names, split at its first ":". ValueError without a ":", ModuleNotFoundError
  // for a module no one registered, AttributeError for a class the module lacks.
  static MemoryClass _import_class(const std::string& path);

  // Adds (or replaces) a back end by class path, or with its class given in place: the class is
  // then the one member of a module of the back end's own name ("<name>:<name>"). For applications
  // with adapters of their own, and for tests.
  static void register_backend(std::string name, std::string class_path);
  static void register_backend(std::string name, MemoryClass cls);
  static void unregister_backend(const std::string& name);
  // The modules loaded so far, in load order.
  static std::vector<std::string> loaded_modules();
};

}  // namespace ornil_agents::memory
