/*
 * Assembles the recruitment agent from the demo's settings: the model comes from the settings'
 * invoker, the tools from the candidate module, and the approval time-outs are attached by tool
 * name. The instruction also refers to tools by name, so renaming one means changing it in both
 * places here as well as where the tool is defined.
 */
#include "examples/hitl/demo_agent.hpp"

#include <utility>

#include "examples/hitl/candidates.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;

const char* const DEMO_AGENT_INSTRUCTION =
    "You are a recruitment coordinator preparing a candidate update. When asked for the latest message from "
    "a candidate, call check_candidate_inbox with their email. When directed to record the hiring decision, "
    "you must call validate_candidate before taking any other action. If the validation is rejected you must "
    "halt the workflow and inform the user; if it is skipped, you may continue but clarify in follow-up "
    "actions that the decision remains pending and do not attempt to validate again unless explicitly asked. "
    "Use send_candidate_email to notify the candidate once the decision status is settled.";

namespace {

// Wraps one time-out in the nested form a tool's entry takes: 2.5 becomes {"hitl":
// {"timeout_seconds": 2.5}}.
rt::Value approval_after(double seconds) {
  return rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", seconds}})}});
}

}  // namespace

std::shared_ptr<agent::LangGraphReactAgent> _build_demo_agent(const DemoSettings& settings) {
  common::InvokerModel model = settings.model.invoker(DEMO_MODEL_ID);
  agent::ReactAgentOptions options;
  options.name = "HITL Demo Agent";
  options.instruction = DEMO_AGENT_INSTRUCTION;
  // Id and config are moved out of `model`, which must not be read afterwards.
  options.model = std::move(model.id);
  options.config = std::move(model.config);  // offline only: the scripted server and a stand-in key
  options.tools = rt::Value::list({rt::Value(check_candidate_inbox()), rt::Value(validate_candidate()),
                                   rt::Value(send_candidate_email())});
  // The keys must match the tools' registered names exactly, as they are what ties a time-out to
  // its tool.
  options.tool_configs =
      rt::Value::map({{"tool_configs",
                       rt::Value::map({{"send_candidate_email", approval_after(settings.email_timeout)},
                                       {"validate_candidate", approval_after(settings.validate_timeout)}})}});
  return agent::make_agent<agent::LangGraphReactAgent>(std::move(options));
}

}  // namespace ornil_agents::examples::hitl_demo
