// Which A2A executor serves an agent, by the exact name of the agent's class (class_name()), for
// BaseAgent::to_a2a. Base classes are never consulted: a subclass with a name of its own has no
// entry, and the kinds that add nothing to their base (LangGraphAgent, LangChainAgent) have entries
// of their own.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "platform/a2a/server/agent_executor.hpp"
#include "platform/a2a/types/agent_card.hpp"
#include "runtime/http/routes.hpp"

namespace ornil_agents::agent {

class BaseAgent;
struct A2AOptions;

// Makes the executor for an agent; raises TypeError when the agent is not of the kind it serves.
using ExecutorFactory = std::shared_ptr<ornil::a2a::AgentExecutor> (*)(std::shared_ptr<BaseAgent> agent);

struct ExecutorEntry {
  std::string_view agent_class;
  ExecutorFactory make_executor;
};

// The executors of the library; each raises TypeError for an agent of another kind.
std::shared_ptr<ornil::a2a::AgentExecutor> make_langgraph_a2a_executor(std::shared_ptr<BaseAgent> agent);
std::shared_ptr<ornil::a2a::AgentExecutor> make_google_adk_executor(std::shared_ptr<BaseAgent> agent);
std::shared_ptr<ornil::a2a::AgentExecutor> make_langflow_a2a_executor(std::shared_ptr<BaseAgent> agent);

inline constexpr std::array<ExecutorEntry, 5> AGENT_EXECUTOR_MAPPING = {{
    {"LangGraphReactAgent", &make_langgraph_a2a_executor},
    {"LangGraphAgent", &make_langgraph_a2a_executor},
    {"LangChainAgent", &make_langgraph_a2a_executor},
    {"GoogleADKAgent", &make_google_adk_executor},
    {"LangflowAgent", &make_langflow_a2a_executor},
}};

namespace detail {

// to_a2a over a table of one's own (the tests publish a test kind this way).
ornil::rt::Routes to_a2a(BaseAgent& agent, ornil::a2a::AgentCard agent_card, A2AOptions options,
                         std::span<const ExecutorEntry> executors);

}  // namespace detail

}  // namespace ornil_agents::agent
