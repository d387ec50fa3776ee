// Construction and the module state of graph agents.
#include "ornil_agents/agent/base_langgraph_agent.hpp"

#include <utility>

#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/agent/system_instruction_context.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
#include "platform/core/stream_event_handler.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
using utils::langgraph::tool_managers::A2AToolManager;
using utils::langgraph::tool_managers::DelegationToolManager;

// Builds graph agents in two phases and holds the context variables for thread id and operation
// mode. The constructor stores the options; _finish_construction then sets up memory, tool
// managers, tools and the compiled graph, and must run once the complete object is held by a
// shared_ptr. The date context is not written into the instruction but joined to it whenever
// current_instruction is called.
rt::ContextVar<rt::Value> THREAD_ID_CVAR("ornil_agents_thread_id", rt::Value());
rt::ContextVar<std::string> OPERATION_MODE_CVAR("ornil_agents_operation_mode", "parallel");

namespace detail {

rt::logging::Logger& graph_agent_logger() {
  // Created on the first call, so code that runs during static initialisation can log without
  // depending on the order of other files.
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.agent.base_langgraph_agent");
  return instance;
}

}  // namespace detail

namespace {

// Copies fields rather than moving them, and the constructor then moves other fields out of the
// same options. Tools that are not a list become an empty list.
BaseAgentOptions base_options(LangGraphAgentOptions& options) {
  return BaseAgentOptions{
      .name = options.name,
      .instruction = options.instruction,
      .description = options.description,
      .model = options.model,
      .tools = options.tools.is_list() ? options.tools.copy() : rt::make_list(),
      .config = options.config,
      .tool_configs = options.tool_configs,
  };
}

}  // namespace

BaseLangGraphAgent::BaseLangGraphAgent(AgentKey, LangGraphAgentOptions options)
    : BaseAgent(base_options(options)) {
  _add_system_date_context();
  state_schema = std::move(options.state_schema);
  thread_id_key = std::move(options.thread_id_key);
  enable_a2a_token_streaming = options.enable_a2a_token_streaming;
  event_emitter = std::move(options.event_emitter);
  checkpointer = std::move(options.checkpointer);
  _mem0_client = nullptr;
  memory = nullptr;
  // Parked until _finish_construction, which moves them out again; a second run would not see
  // them.
  construction_kwargs_ = std::move(options.kwargs);
}

// Defined here, where the included headers make the tool manager types complete, as destroying a
// unique_ptr to them requires.
BaseLangGraphAgent::~BaseLangGraphAgent() = default;

// The memory identity hashes the most-derived class name and the build calls the subclass's
// define_graph, so these steps wait until the object is complete.
void BaseLangGraphAgent::_finish_construction() {
  rt::Map kwargs = std::move(construction_kwargs_);
  _initialize_memory_from_kwargs(name, kwargs);
  // Throws bad_weak_ptr if no shared_ptr owns the agent yet, which is why this cannot move into
  // the constructor.
  const auto self = std::static_pointer_cast<AgentInterface>(shared_from_this());
  a2a_tool_manager = std::make_unique<A2AToolManager>(self);
  delegation_tool_manager = std::make_unique<DelegationToolManager>(self);
  // Tools are resolved before the graph is compiled. mcp_tools starts empty, so the first graph is
  // built with the regular tools alone.
  regular_tools = _resolve_and_validate_tools();
  mcp_tools = Tools();
  resolved_tools = regular_tools;
  _compiled_graph = _build_and_compile_graph();
}

// Only returns the emitter; event_emitter is not changed here, so the caller has to store it.
ornil_core::EventEmitterPtr BaseLangGraphAgent::_create_default_event_emitter() const {
  auto handler = std::make_shared<ornil_core::StreamEventHandler>(name + "_A2AStreamHandler");
  detail::graph_agent_logger().info("Agent '%s': Auto-created event emitter for token streaming", name);
  return std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});
}

// Gives the first handler of the stream type, or null when there is no emitter or none of its
// handlers fits.
std::shared_ptr<ornil_core::StreamEventHandler> BaseLangGraphAgent::_get_stream_handler() const {
  if (!event_emitter) return nullptr;
  for (const ornil_core::EventHandlerPtr& handler : event_emitter->handlers())
    if (auto stream = std::dynamic_pointer_cast<ornil_core::StreamEventHandler>(handler)) return stream;
  return nullptr;
}

void BaseLangGraphAgent::_add_system_date_context() {
  get_current_date_context();  // fails now for a zone that cannot be used
  date_context_ = true;
  detail::graph_agent_logger().info("Agent '%s': Prepended current date context to system instruction", name);
}

// The date text is made anew on each call, so a long-lived agent does not keep the date of its
// construction. The stored instruction stays as the caller wrote it.
std::string BaseLangGraphAgent::current_instruction() const {
  if (!date_context_) return instruction;
  return get_current_date_context() + "\n\n" + instruction;
}

void BaseLangGraphAgent::set_operation_mode(const std::string& mode) {
  // The comparison is exact: "Parallel" throws, and the mode set before stays in force.
  if (mode != "parallel" && mode != "sequential")
    throw rt::ValueError("Invalid operation mode: " + mode + ". Must be 'parallel' or 'sequential'");
  OPERATION_MODE_CVAR.set(mode);
}

}  // namespace ornil_agents::agent
