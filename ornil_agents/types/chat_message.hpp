// Represents a single message in a chat conversation (the memory adapters' record).
#pragma once

#include <string>

#include "runtime/value/record.hpp"

namespace ornil_agents::types {

// A validated record: both fields are required text; undeclared fields are dropped.
struct ChatMessage : ornil::rt::Record<ChatMessage> {
  std::string role;  // "user", "assistant", ...
  std::string content;

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Ignore;
  static void describe(ornil::rt::FieldTable& f);
};

}  // namespace ornil_agents::types
