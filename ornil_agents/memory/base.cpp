#include "ornil_agents/memory/base.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

bool BaseMemory::offers(std::string_view) const { return false; }

rt::Awaitable<rt::Value> BaseMemory::search(std::string, std::string, std::optional<std::int64_t>, rt::Value) {
  throw rt::NotImplementedError("'" + type_name() + "' does not offer 'search'");
  co_return rt::Value();
}

rt::Awaitable<void> BaseMemory::save_interaction(std::string, std::string, std::string) {
  throw rt::NotImplementedError("'" + type_name() + "' does not offer 'save_interaction'");
  co_return;
}

}  // namespace ornil_agents::memory
