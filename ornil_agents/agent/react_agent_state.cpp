/*
 * Defines how updates from the graph's nodes merge into its state: messages, references and token
 * usage accumulate, while the other stored entries keep the last value written.
 */
#include "ornil_agents/agent/react_agent_state.hpp"

#include "ornil_agents/utils/reference_helper.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lg = ornil::lg;

const lg::StateSchema& ReactAgentState::schema() {
  // Built once, on the first call, and thread-safe as a static local; later calls return the same
  // object.
  static const lg::StateSchema instance = [] {
    lg::StateSchema s;
    s.messages("messages")
        .is_last_step("is_last_step")
        .remaining_steps("remaining_steps")
        .last_value("event_emitter")
        .last_value("artifacts")
        .reducer(
            "references",
            [](const rt::Value& left, const rt::Value& right) { return utils::add_references_chunks(left, right); },
            rt::make_list())
        .last_value("metadata")
        .last_value(std::string(TOOL_OUTPUT_MANAGER_KEY))
        .reducer("total_usage", [](const rt::Value& left, const rt::Value& right) {
          // Parallel or successive steps each report only their own usage, and this adds it to the
          // running total.
          return utils::add_usage_metadata(left, right);
        });
    return s;
  }();
  return instance;
}

}  // namespace ornil_agents::agent
