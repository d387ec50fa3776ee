#include "ornil_agents/memory/factory.hpp"

#include <mutex>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.memory.factory");
  return instance;
}

struct Table {
  std::mutex mutex;
  std::map<std::string, MemoryBackend> backends;
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

MemoryPtr MemoryFactory::create(const std::string& backend, const rt::Map& options) {
  MemoryBackend entry;
  {
    std::lock_guard lock(table().mutex);
    auto found = table().backends.find(backend);
    if (found == table().backends.end()) throw rt::ValueError("Unknown memory backend: " + backend);
    entry = found->second;
  }
  if (entry.validate_env) {
    try {
      entry.validate_env();
    } catch (...) {
      std::exception_ptr error = rt::current_ordinary_error();
      logger().error("MemoryFactory: environment validation failed for '%s': %s", backend, rt::error_text(error));
      throw;
    }
  }
  try {
    return entry.create(options);
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    logger().error("MemoryFactory: failed to create memory adapter '%s': %s", backend, rt::error_text(error));
    throw;
  }
}

MemoryBackend MemoryFactory::register_backend(std::string name, MemoryBackend backend) {
  std::lock_guard lock(table().mutex);
  MemoryBackend previous;
  auto found = table().backends.find(name);
  if (found != table().backends.end()) previous = std::move(found->second);
  table().backends[std::move(name)] = std::move(backend);
  return previous;
}

void MemoryFactory::unregister_backend(const std::string& name) {
  std::lock_guard lock(table().mutex);
  table().backends.erase(name);
}

std::map<std::string, MemoryBackend> MemoryFactory::BACKENDS() {
  std::lock_guard lock(table().mutex);
  return table().backends;
}

}  // namespace ornil_agents::memory
