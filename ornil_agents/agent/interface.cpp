/*
 * Holds what agents have in common: attributes, class name and MCP table. The five operation
 * bodies end in not_implemented, so a subclass calling one explicitly gets an error naming its own
 * class.
 */
#include "ornil_agents/agent/interface.hpp"

#include <utility>

#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

// The description falls back to this->instruction, the member, because the parameter has already
// been moved from. This relies on instruction being declared before description.
AgentInterface::AgentInterface(std::string name, std::string instruction,
                               std::optional<std::string> description,
                               ornil_inference::LMInvokerPtr lm_invoker,
                               std::shared_ptr<schema::BaseAgentConfig> config)
    : name(std::move(name)),
      instruction(std::move(instruction)),
      description(description && !description->empty() ? std::move(*description) : this->instruction),
      lm_invoker(std::move(lm_invoker)),
      config(std::move(config)) {}

std::string AgentInterface::class_name() const {
  const OwnClassName own = own_class_name();
  // An exact type match: a subclass that inherits own_class_name without overriding it fails here
  // and gets its own type name.
  if (typeid(*this) == own.type) return std::string(own.name);
  return rt::class_name(typeid(*this));
}

void AgentInterface::set_mcp_config(const rt::Value& mcp_config) {
  // Thrown before the assignment, so a rejected value leaves the current table in place.
  if (!mcp_config.is_map()) throw rt::ValueError("mcp_config must be a dict[str, dict[str, Any]]");
  _mcp_config = mcp_config.as_map();
}

void AgentInterface::not_implemented(std::string_view operation) const {
  throw rt::NotImplementedError("'" + class_name() + "' has not implemented the '" + std::string(operation) +
                                "' method.");
}

rt::Map AgentInterface::run(const std::string&, const rt::Map&) { not_implemented("run"); }

rt::Awaitable<rt::Map> AgentInterface::arun(std::string, rt::Map) {
  not_implemented("arun");
  // Never reached, but co_return makes this a coroutine; without it the error would be thrown at
  // the call itself.
  co_return rt::Map{};
}

rt::AsyncStream<rt::Value> AgentInterface::arun_stream(std::string, rt::Map) {
  not_implemented("arun_stream");
  co_return;
}

void AgentInterface::add_mcp_server(const rt::Map&) { not_implemented("add_mcp_server"); }

void AgentInterface::register_a2a_agents(std::vector<ornil::a2a::AgentCard>) {
  not_implemented("register_a2a_agents");
}

}  // namespace ornil_agents::agent
