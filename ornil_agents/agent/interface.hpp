// The contract every agent kind of the library fulfils: the attributes an agent carries and the five
// operations it offers. BaseAgent (base_agent.hpp) is its one direct subclass; concrete agents
// derive from BaseAgent.
//
// Agents are owned by std::shared_ptr (std::make_shared<Kind>(...)): publishing one over A2A and the
// tasks it starts keep it alive through that handle.
//
// The five operations are abstract, and each has a body that raises NotImplementedError naming
// the agent's class and the operation, so a subclass may still call the base operation explicitly.
// The asynchronous ones raise when awaited (arun) or when the stream is first read (arun_stream).
//
// Every kind's blocking run() is arun() run to its end on a loop of its own (rt::run_blocking):
// called inside a running loop, it raises RuntimeError at once; await arun() there instead.
//
// The A2A event stream of the kinds that can be published (arun_a2a_stream) is not part of this
// contract: each such kind declares its own, and the A2A executor serving it casts the agent to its
// kind (raising TypeError for any other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "ornil_agents/utils/a2a_call_slots.hpp"
#include "ornil_agents/utils/delegation_budget.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

// Declared only: every file that includes an agent's header would otherwise compile these records
// (platform/a2a/types/agent_card.hpp, ornil_agents/schema/agent.hpp); a caller that builds one
// includes its header.
namespace ornil::a2a {
struct AgentCard;
}  // namespace ornil::a2a
namespace ornil_agents::schema {
struct BaseAgentConfig;
}  // namespace ornil_agents::schema

namespace ornil_agents::agent {

// The default of AgentInterface::max_a2a_answer_size: utils::A2AConnector::DEFAULT_MAX_ANSWER_SIZE.
inline constexpr std::size_t DEFAULT_MAX_A2A_ANSWER_SIZE = 64 * 1024 * 1024;

class AgentInterface : public ornil::rt::Object {
 public:
  // Stores its arguments as they are; an absent or empty description takes the instruction.
  AgentInterface(std::string name, std::string instruction,
                 std::optional<std::string> description = std::nullopt,
                 ornil_inference::LMInvokerPtr lm_invoker = nullptr,
                 std::shared_ptr<schema::BaseAgentConfig> config = nullptr);

  std::string name;         // prefixes the agent's log lines; names it in events and tools
  std::string instruction;  // the system instruction
  // Shown to other agents and models. Without one of its own it is the instruction, which then
  // becomes public: give a description when the instruction holds anything confidential.
  std::string description;
  ornil_inference::LMInvokerPtr lm_invoker;         // or null
  std::shared_ptr<schema::BaseAgentConfig> config;  // or null; not read here
  // The bounds below are set where the agent is built by entries of its configuration of the same
  // names (BaseAgent reads them), or assigned before the agent is served or run.
  //
  // The deepest delegation the agent runs at (utils/delegation_depth.hpp): a delegation to it,
  // from a parent agent or over A2A, deeper than this is refused, so a loop of agents ends there.
  std::int64_t max_delegation_depth = utils::DEFAULT_MAX_DELEGATION_DEPTH;
  // The most delegations one request to the agent may set going in all (utils/delegation_budget.hpp):
  // past it a delegation is refused, so a tree ends there as a chain at max_delegation_depth. A hop
  // over A2A keeps half, so a chain of n such hops wants 2^(n-1): raise it with the depth.
  std::int64_t max_delegations = utils::DEFAULT_MAX_DELEGATIONS;
  // The agent's calls to remote agents in flight at once from each delegation depth
  // (utils/a2a_call_slots.hpp); a call past it waits its turn. At least 1.
  std::size_t max_concurrent_a2a_calls = utils::DEFAULT_MAX_CONCURRENT_A2A_CALLS;
  // Bytes: what one call of the agent's remote-agent tools may read of the remote agent's stream in
  // all and keep of its artifacts (the exchange's "max_answer_size", utils/a2a_connector.hpp).
  std::size_t max_a2a_answer_size = DEFAULT_MAX_A2A_ANSWER_SIZE;
  // The slots those calls take, shared with the agent's remote-agent tools.
  const std::shared_ptr<utils::A2ACallSlots> a2a_call_slots = std::make_shared<utils::A2ACallSlots>();

  // The stable name of the agent's exact class: "BaseAgent", "LangGraphReactAgent", ... for the
  // library's classes; for a class that names none of its own (an application's subclass), its
  // unqualified C++ type name, never its base's. Error messages and A2A publishing use it.
  std::string class_name() const;
  std::string type_name() const override { return class_name(); }

  // The MCP server table: server name to that server's configuration mapping. Reading gives a
  // shallow copy (a new outer mapping sharing the configurations).
  ornil::rt::Map mcp_config() const { return _mcp_config; }
  // Replaces the table with a shallow copy of a mapping; ValueError for anything else.
  virtual void set_mcp_config(const ornil::rt::Value& mcp_config);

  // Runs the agent on a query; the result holds at least "output". `kwargs` are execution options.
  virtual ornil::rt::Map run(const std::string& query, const ornil::rt::Map& kwargs = {}) = 0;
  virtual ornil::rt::Awaitable<ornil::rt::Map> arun(std::string query, ornil::rt::Map kwargs) = 0;
  // The run's chunks as they come: texts or mappings.
  virtual ornil::rt::AsyncStream<ornil::rt::Value> arun_stream(std::string query, ornil::rt::Map kwargs) = 0;
  // Adds MCP servers (server name to configuration mapping). ValueError for an empty table or an
  // invalid configuration, KeyError for a server name already configured.
  virtual void add_mcp_server(const ornil::rt::Map& mcp_config) = 0;
  // Registers remote A2A agents, by their cards, for the agent to delegate to.
  virtual void register_a2a_agents(std::vector<ornil::a2a::AgentCard> agents) = 0;

 protected:
  // The class that names itself and the name: class_name() gives the name only for exactly that
  // class. Each library class overrides it with its own.
  struct OwnClassName {
    const std::type_info& type;
    std::string_view name;
  };
  virtual OwnClassName own_class_name() const { return {typeid(AgentInterface), "AgentInterface"}; }

  // "'<class>' has not implemented the '<operation>' method."
  [[noreturn]] void not_implemented(std::string_view operation) const;

  ornil::rt::Map _mcp_config;
};

}  // namespace ornil_agents::agent
