/*
 * Turns a back-end name into an adapter in two lookups: name to class path, then class path to an
 * entry of a module table that is loaded on first use. One process-wide registry holds the paths,
 * the loaders, the loaded tables and their order, all under a single mutex. Loaders, environment
 * checks and constructors run with the mutex released, so they may call the factory themselves.
 * Registering a class in place swaps the loader and drops the loaded table, so that a later import
 * picks up the new class.
 */
#include "ornil_agents/memory/factory.hpp"

#include <mutex>
#include <optional>

#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.memory.factory");
  return instance;
}

constexpr const char* kMem0Module = "ornil_agents.memory.mem0_memory";

// The check is a pointer to a static function, so it can run before any Mem0Memory exists.
MemoryModule load_mem0_memory_module() {
  return {{"Mem0Memory",
           MemoryClass{.validate_env = &Mem0Memory::validate_env, .create = [](const rt::Map& options) {
                         return MemoryPtr(std::make_shared<Mem0Memory>(options));
                       }}}};
}

// A module name stands in load_order exactly when it has a table in loaded, so code that changes
// one must change the other under the same lock.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::string> backends{{"mem0", std::string(kMem0Module) + ":Mem0Memory"}};
  // The loader names the hosted adapter's code, so a static link keeps it; nothing of it runs
  // before the module is first imported.
  std::map<std::string, std::function<MemoryModule()>> loaders{{kMem0Module, &load_mem0_memory_module}};
  std::map<std::string, MemoryModule> loaded;
  std::vector<std::string> load_order;
};

// Built on the first call, and C++ makes that initialisation thread-safe, so back ends can be
// registered even from another file's static initialiser.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

MemoryPtr MemoryFactory::create(const std::string& backend, const rt::Map& options) {
  // The path is copied out so that the lock ends with the block: _import_class locks the same
  // mutex, which is not recursive, and would deadlock if it were still held.
  std::string path;
  {
    std::lock_guard lock(registry().mutex);
    auto found = registry().backends.find(backend);
    if (found == registry().backends.end()) throw rt::ValueError("Unknown memory backend: " + backend);
    path = found->second;
  }
  const MemoryClass cls = _import_class(path);
  // An empty std::function tests false here; calling it would throw std::bad_function_call.
  if (cls.validate_env) {
    try {
      cls.validate_env();
    } catch (...) {
      std::exception_ptr error = rt::current_ordinary_error();
      logger().error("MemoryFactory: environment validation failed for '" + backend +
                     "': " + rt::error_text(error));
      throw;
    }
  }
  try {
    return cls.create(options);
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    logger().error("MemoryFactory: failed to create memory adapter '" + backend +
                   "': " + rt::error_text(error));
    throw;
  }
}

std::map<std::string, std::string> MemoryFactory::BACKENDS() {
  std::lock_guard lock(registry().mutex);
  return registry().backends;
}

MemoryClass MemoryFactory::_import_class(const std::string& path) {
  const size_t colon = path.find(':');
  if (colon == std::string::npos)
    throw rt::ValueError("Invalid class path '" + path + "': expected 'module:ClassName'");
  const std::string module_path = path.substr(0, colon);
  // Only the first colon splits: "a:b:C" gives module "a" and class "b:C". A path ending in the
  // colon gives an empty class name, which fails at the member lookup below.
  const std::string class_name = path.substr(colon + 1);
  // Stays empty when the module is loaded already, which is what the test after the block relies
  // on.
  std::function<MemoryModule()> load;
  {
    std::lock_guard lock(registry().mutex);
    auto loaded = registry().loaded.find(module_path);
    if (loaded == registry().loaded.end()) {
      auto loader = registry().loaders.find(module_path);
      if (loader == registry().loaders.end())
        throw rt::ModuleNotFoundError("No module named '" + module_path + "'");
      load = loader->second;
    }
  }
  if (load) {
    MemoryModule module = load();  // outside the lock: a module may use the factory as it loads
    std::lock_guard lock(registry().mutex);
    // Two threads can both find the module absent and run its loader. The first emplace wins, and
    // the false result of the second keeps the name from entering load_order twice.
    if (registry().loaded.emplace(module_path, std::move(module)).second)
      registry().load_order.push_back(module_path);
  }
  std::lock_guard lock(registry().mutex);
  const MemoryModule& module = registry().loaded.at(module_path);
  auto member = module.find(class_name);
  if (member == module.end())
    throw rt::AttributeError("module '" + module_path + "' has no attribute '" + class_name + "'");
  // Returned by value, so the caller's copy is made under the lock and survives a later
  // replacement of the module.
  return member->second;
}

void MemoryFactory::register_backend(std::string name, std::string class_path) {
  std::lock_guard lock(registry().mutex);
  // The path is stored unchecked; a malformed path or an unknown module shows up at the first
  // create.
  registry().backends[std::move(name)] = std::move(class_path);
}

void MemoryFactory::unregister_backend(const std::string& name) {
  std::lock_guard lock(registry().mutex);
  // Removes the name only. The loader and any loaded table stay, so the class path can still be
  // imported directly; an unknown name is ignored.
  registry().backends.erase(name);
}

void MemoryFactory::register_backend(std::string name, MemoryClass cls) {
  std::lock_guard lock(registry().mutex);
  // Without dropping the old table, registering the same name again would keep giving the earlier
  // class, since a loaded module never consults its loader.
  registry().loaded.erase(name);
  std::erase(registry().load_order, name);
  registry().loaders[name] = [name, cls] { return MemoryModule{{name, cls}}; };
  registry().backends[name] = name + ":" + name;
}

std::vector<std::string> MemoryFactory::loaded_modules() {
  std::lock_guard lock(registry().mutex);
  return registry().load_order;
}

}  // namespace ornil_agents::memory
