// The approval demo's agent: a recruitment coordinator whose validation and e-mail tools wait for
// a human decision before they run.
#pragma once

#include <memory>

#include "examples/hitl/settings.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"

namespace ornil_agents::examples::hitl_demo {

// The instruction the agent works under.
extern const char* const DEMO_AGENT_INSTRUCTION;

// A new "HITL Demo Agent": the instruction, the settings' model (DEMO_MODEL_ID unless another is
// chosen), the three tools in order (check_candidate_inbox, validate_candidate,
// send_candidate_email) and, in the nested "tool_configs" form, an approval setting for
// validate_candidate (validate_timeout seconds) and send_candidate_email (email_timeout seconds);
// check_candidate_inbox runs without approval. Nothing else is set.
std::shared_ptr<agent::LangGraphReactAgent> _build_demo_agent(const DemoSettings& settings);

}  // namespace ornil_agents::examples::hitl_demo
