/*
 * Neutral bodies for a prompt handler: attaching a manager changes nothing, and the prompt
 * finishes without suspending or deciding.
 */
#include "ornil_agents/agent/hitl/prompt/base.hpp"

namespace ornil_agents::agent::hitl {

void BasePromptHandler::attach_manager(const std::shared_ptr<ApprovalManager>&) {}

ornil::rt::Awaitable<std::optional<schema::ApprovalDecision>> BasePromptHandler::prompt_for_decision(
    ApprovalRequestPtr, double, std::optional<std::vector<std::string>>) {
  co_return std::nullopt;
}

}  // namespace ornil_agents::agent::hitl
