// Human approval of tool calls: ToolApprovalConfig, ApprovalManager, ApprovalDecision,
// ApprovalLogEntry, ApprovalRequest, BasePromptHandler, DeferredPromptHandler. The agent's side,
// LangGraphHitLMixin, comes with the ReAct agent (langgraph_react_agent.hpp).
#pragma once

#include "ornil_agents/agent/hitl/config.hpp"
#include "ornil_agents/agent/hitl/manager.hpp"
#include "ornil_agents/agent/hitl/models.hpp"
#include "ornil_agents/agent/hitl/prompt.hpp"
