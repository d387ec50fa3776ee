#include "ornil_agents/agent/memory_recall_agent_factory.hpp"

#include <mutex>
#include <utility>

#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace {

std::shared_ptr<AgentInterface> no_recall_agent(MemoryRecallAgentParams) {
  throw ornil::rt::NotImplementedError(
      "No memory recall agent is available: set a memory recall agent factory");
}

std::mutex& factory_mutex() {
  static std::mutex mutex;
  return mutex;
}

MemoryRecallAgentFactory& current_factory() {
  static MemoryRecallAgentFactory factory = no_recall_agent;
  return factory;
}

}  // namespace

MemoryRecallAgentFactory memory_recall_agent_factory() {
  std::lock_guard lock(factory_mutex());
  return current_factory();
}

MemoryRecallAgentFactory set_memory_recall_agent_factory(MemoryRecallAgentFactory factory) {
  std::lock_guard lock(factory_mutex());
  return std::exchange(current_factory(), std::move(factory));
}

}  // namespace ornil_agents::agent
