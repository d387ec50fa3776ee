// Building messages.
#pragma once

#include <optional>
#include <string>

#include "platform/a2a/types/message.hpp"

namespace ornil::a2a {

// An agent message with one text part, a new random message id and, when given, those ids.
Message new_agent_text_message(std::string text, std::optional<std::string> context_id = std::nullopt,
                               std::optional<std::string> task_id = std::nullopt);

}  // namespace ornil::a2a
