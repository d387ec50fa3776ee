// Where a ReAct agent's memory node gets its recall agent: a process-wide factory, so that the
// recall agent (itself a ReAct agent) is chosen without the ReAct agent depending on its class, and
// so that tests can put a scripted one in its place.
//
//   MemoryRecallAgentFactory previous = set_memory_recall_agent_factory(
//       [](MemoryRecallAgentParams params) -> std::shared_ptr<AgentInterface> { ... });
//   ...
//   set_memory_recall_agent_factory(std::move(previous));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/memory/base.hpp"

namespace ornil_agents::agent {

// What a recall agent is made from, all taken from the agent whose memory node it serves.
struct MemoryRecallAgentParams {
  memory::MemoryPtr memory;
  // The agent's chat model (or other model object) when it has one, else its invoker's model id,
  // from which the recall agent builds an invoker of its own; empty when the agent has neither.
  ModelArgument model;
  // With a model id: a copy of the agent's configuration (credentials, base URL, hyperparameters,
  // retries), so the recall agent's invoker talks to the same service the same way.
  ConfigArgument config;
  std::string memory_agent_id;
  std::int64_t memory_retrieval_limit = 0;
};

// Makes one recall agent. Its arun(query, {"metadata": ...}) answers {"output": the query enriched
// with what memory recalls}.
using MemoryRecallAgentFactory =
    std::function<std::shared_ptr<AgentInterface>(MemoryRecallAgentParams params)>;

// The factory in use (safe from any thread). Until one is set it raises NotImplementedError.
MemoryRecallAgentFactory memory_recall_agent_factory();
// Puts `factory` in place and returns the one it replaces.
MemoryRecallAgentFactory set_memory_recall_agent_factory(MemoryRecallAgentFactory factory);

}  // namespace ornil_agents::agent
