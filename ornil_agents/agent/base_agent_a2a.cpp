// Publishing an agent as an A2A server.
#include <memory>

#include "ornil_agents/a2a/server/google_adk_executor.hpp"
#include "ornil_agents/a2a/server/langflow_executor.hpp"
#include "ornil_agents/a2a/server/langgraph_executor.hpp"
#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/executor_mapping.hpp"
#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

// Publishes an agent as the routes of an A2A server. BaseAgent::to_a2a hands itself and the
// executor table to detail::to_a2a, which picks the entry for the agent's class name, lets it
// build an executor around a shared pointer to the agent, and wraps that in a request handler, an
// application and finally the routes. The agent must already be held by a shared_ptr, since the
// executor is given a share in it. The three factories each wrap an agent in one kind of executor.
std::shared_ptr<a2a::AgentExecutor> make_langgraph_a2a_executor(std::shared_ptr<BaseAgent> agent) {
  return std::make_shared<ornil_agents::a2a::server::LangGraphA2AExecutor>(std::move(agent));
}

std::shared_ptr<a2a::AgentExecutor> make_google_adk_executor(std::shared_ptr<BaseAgent> agent) {
  return std::make_shared<ornil_agents::a2a::server::GoogleADKExecutor>(std::move(agent));
}

std::shared_ptr<a2a::AgentExecutor> make_langflow_a2a_executor(std::shared_ptr<BaseAgent> agent) {
  return std::make_shared<ornil_agents::a2a::server::LangflowA2AExecutor>(std::move(agent));
}

rt::Routes BaseAgent::to_a2a(a2a::AgentCard agent_card, A2AOptions options) {
  return detail::to_a2a(*this, std::move(agent_card), std::move(options), AGENT_EXECUTOR_MAPPING);
}

namespace detail {

rt::Routes to_a2a(BaseAgent& agent, a2a::AgentCard agent_card, A2AOptions options,
                  std::span<const ExecutorEntry> executors) {
  // The name must match exactly and the first match wins. A class whose own name is not in the
  // table gets a KeyError, even if a base class of it is listed.
  const std::string kind = agent.class_name();
  const ExecutorEntry* entry = nullptr;
  for (const ExecutorEntry& candidate : executors)
    if (candidate.agent_class == kind) {
      entry = &candidate;
      break;
    }
  if (!entry) throw rt::KeyError(kind);

  std::shared_ptr<BaseAgent> owner;
  // shared_from_this throws bad_weak_ptr for an agent on the stack or in a unique_ptr; the caller
  // gets an error that names the agent instead.
  try {
    owner = std::static_pointer_cast<BaseAgent>(agent.shared_from_this());
  } catch (const std::bad_weak_ptr&) {
    throw rt::RuntimeError("Agent '" + agent.name +
                           "' must be held by a std::shared_ptr to be published over A2A");
  }
  std::shared_ptr<a2a::AgentExecutor> executor = entry->make_executor(std::move(owner));
  std::shared_ptr<a2a::DefaultRequestHandler> handler = options.request_handler;
  // A handler from the options is used as it stands. The executor built above, the task store and
  // the handler options then play no part.
  if (!handler) {
    std::shared_ptr<a2a::TaskStore> store =
        options.task_store ? options.task_store
                           : std::make_shared<a2a::InMemoryTaskStore>(options.task_store_options);
    handler = std::make_shared<a2a::DefaultRequestHandler>(std::move(executor), std::move(store),
                                                           options.request_handler_options);
  }
  rt::Routes routes = a2a::A2AApplication(std::move(agent_card), std::move(handler)).routes();
  // The caller's routes are served by the agent's server: they refuse what its own routes refuse.
  routes.extend(rt::refusing_foreign_origins(options.routes));
  return routes;
}

}  // namespace detail

}  // namespace ornil_agents::agent
