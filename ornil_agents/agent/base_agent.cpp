/*
 * Builds an agent in two stages and answers which provider its model belongs to. The public
 * constructor first works out the configuration, bounds and model into a Prepared value, where bad
 * input raises. The private constructor then moves that value into the base class and the members.
 * The provider lookup runs during that second stage to choose the name rules, and it can be called
 * again later.
 */
#include "ornil_agents/agent/base_agent.hpp"

#include <utility>

#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "ornil_agents/utils/logger_manager.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

namespace detail {

rt::logging::Logger& base_agent_logger() {
  // The logger is looked up on the first call only; later calls return the same reference.
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.agent.base_agent");
  return instance;
}

}  // namespace detail

// What the first two steps of construction give: the configuration and the model, worked out
// before any member is set.
struct BaseAgent::Prepared {
  BaseAgentOptions options;
  rt::ListPtr tools;  // the caller's non-empty list, or null
  std::shared_ptr<schema::BaseAgentConfig> config;
  ornil_inference::LMInvokerPtr lm_invoker;
  rt::Value model;
  // The configuration's bounds, none where it sets none.
  std::optional<std::int64_t> max_delegation_depth;
  std::optional<std::int64_t> max_delegations;
  std::optional<std::int64_t> max_concurrent_a2a_calls;
  std::optional<std::int64_t> max_a2a_answer_size;
};

namespace {

// Returns the caller's own list, not a copy, so the agent and caller share it; null stands for
// both an empty list and a non-list.
rt::ListPtr non_empty_list(const rt::Value& value) {
  return value.is_list() && !value.as_list().empty() ? value.list_ptr() : nullptr;
}

}  // namespace

BaseAgent::BaseAgent(BaseAgentOptions options)
    : BaseAgent([&] {
        Prepared prepared;
        prepared.tools = non_empty_list(options.tools);
        prepared.config = _process_config(options.config.value(), prepared.tools);
        const schema::BaseAgentConfig* config = prepared.config.get();
        prepared.max_delegation_depth = _config_integer(config, "max_delegation_depth", 0);
        prepared.max_delegations = _config_integer(config, "max_delegations", 0);
        prepared.max_concurrent_a2a_calls = _config_integer(config, "max_concurrent_a2a_calls", 1);
        prepared.max_a2a_answer_size = _config_integer(config, "max_a2a_answer_size", 1);
        // The model step gets an empty list rather than null when there are no tools.
        const rt::ListPtr model_tools = prepared.tools ? prepared.tools : std::make_shared<rt::List>();
        std::tie(prepared.lm_invoker, prepared.model) =
            _process_model_parameter(options.name, options.model.value(), model_tools, config);
        // Moved last, because the steps above still read the name, configuration and model from
        // `options`.
        prepared.options = std::move(options);
        return prepared;
      }()) {}

// Member order matters: name_preprocessor is initialised through model_provider(), which reads
// lm_invoker and model, so both must be set before it.
BaseAgent::BaseAgent(Prepared prepared)
    : AgentInterface(std::move(prepared.options.name), std::move(prepared.options.instruction),
                     std::move(prepared.options.description), std::move(prepared.lm_invoker),
                     std::move(prepared.config)),
      model(std::move(prepared.model)),
      tools(prepared.tools ? std::move(prepared.tools) : std::make_shared<rt::List>()),
      tool_configs(prepared.options.tool_configs.is_map() && !prepared.options.tool_configs.as_map().empty()
                       ? prepared.options.tool_configs.map_ptr()
                       : std::make_shared<rt::Map>()),
      name_preprocessor(get_name_preprocessor()) {
  // An unset bound leaves the AgentInterface default in place; a configured 0 is present, so it
  // does replace it.
  if (prepared.max_delegation_depth) max_delegation_depth = *prepared.max_delegation_depth;
  if (prepared.max_delegations) max_delegations = *prepared.max_delegations;
  // The minimum of 1 asked for earlier keeps a negative number from wrapping to a huge size_t
  // here.
  if (prepared.max_concurrent_a2a_calls)
    max_concurrent_a2a_calls = static_cast<std::size_t>(*prepared.max_concurrent_a2a_calls);
  if (prepared.max_a2a_answer_size)
    max_a2a_answer_size = static_cast<std::size_t>(*prepared.max_a2a_answer_size);
}

utils::name_preprocessor::NamePreprocessor BaseAgent::get_name_preprocessor() const {
  return utils::name_preprocessor::NamePreprocessor(model_provider());
}

std::string BaseAgent::model_provider() const {
  // The invoker wins over `model`, which is null whenever an invoker was built or given.
  if (lm_invoker) return std::string(rt::to_string(lm_invoker->model_provider()));
  if (!model.is_null()) return _detect_provider_from_model(model);
  return "unknown";
}

}  // namespace ornil_agents::agent
