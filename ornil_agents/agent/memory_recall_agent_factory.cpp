/*
 * Keeps one process-wide factory for recall agents behind a mutex; until another is put in place,
 * it builds a MemoryRecallAgent from the given parameters. Reading hands out a copy, so the lock
 * is not held while an agent is being made.
 */
#include "ornil_agents/agent/memory_recall_agent_factory.hpp"

#include <mutex>
#include <utility>

#include "ornil_agents/agent/recall_agent.hpp"

namespace ornil_agents::agent {

namespace {

std::shared_ptr<AgentInterface> make_memory_recall_agent(MemoryRecallAgentParams params) {
  ReactAgentOptions options;
  options.model = std::move(params.model);
  options.config = std::move(params.config);
  // The limit travels as the Part's callers pass it; the recall agent's searches have their own.
  options.kwargs = {{"memory_agent_id", params.memory_agent_id},
                    {"memory_retrieval_limit", params.memory_retrieval_limit}};
  return make_agent<MemoryRecallAgent>(std::move(params.memory), std::move(options));
}

// A function-local static is built on first use, so callers running during static initialization
// find it ready.
std::mutex& factory_mutex() {
  static std::mutex mutex;
  return mutex;
}

MemoryRecallAgentFactory& current_factory() {
  static MemoryRecallAgentFactory factory = make_memory_recall_agent;
  return factory;
}

}  // namespace

MemoryRecallAgentFactory memory_recall_agent_factory() {
  std::lock_guard lock(factory_mutex());
  return current_factory();
}

MemoryRecallAgentFactory set_memory_recall_agent_factory(MemoryRecallAgentFactory factory) {
  std::lock_guard lock(factory_mutex());
  // Swapped under one lock, so no other setter can slip in between reading the old factory and
  // storing the new.
  return std::exchange(current_factory(), std::move(factory));
}

}  // namespace ornil_agents::agent
