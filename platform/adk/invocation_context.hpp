// What one invocation of an agent runs with: its id, the agent, the session and its service, the
// user's message and the run's configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/adk/llm_agent.hpp"
#include "platform/adk/run_config.hpp"
#include "platform/adk/session.hpp"
#include "platform/adk/types.hpp"

namespace ornil::adk {

struct InvocationContext {
  std::string invocation_id;
  std::shared_ptr<const LlmAgent> agent;
  SessionPtr session;
  std::shared_ptr<InMemorySessionService> session_service;
  std::optional<Content> user_content;
  RunConfig run_config;
};

// "e-" and a new random UUID.
std::string new_invocation_context_id();

}  // namespace ornil::adk
