// A session's events as the conversation a model invoker sends: the agent's instruction first, the
// user's messages, the model's turns with their calls and the tools' responses by call id.
#pragma once

#include <vector>

#include "platform/adk/event.hpp"
#include "platform/adk/llm_agent.hpp"
#include "platform/inference/message.hpp"

namespace ornil::adk {

// The name of the call by which a run asks the user for a credential. Such calls are for the
// client, not the model, so they stay out of the conversation.
inline constexpr const char* REQUEST_CREDENTIAL_FUNCTION = "adk_request_credential";

std::vector<ornil_inference::Message> conversation(const LlmAgent& agent, const std::vector<Event>& events);

}  // namespace ornil::adk
