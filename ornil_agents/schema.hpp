// Central schema package for ornil_agents data models. Exports, in order: A2AEvent,
// A2AStreamEventType, ToolCallInfo, ToolResultInfo; A2AClientConfig, AgentConfig, BaseAgentConfig,
// CredentialType, HttpxClientOptions, LangflowAgentConfig, StreamMode; ApprovalDecision,
// ApprovalDecisionType, ApprovalLogEntry, ApprovalRequest; ToolCallResult, ToolStorageParams;
// OBJECT_STORAGE_PREFIX, StorageConfig, StorageType. All live in ornil_agents::schema.
#pragma once

#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "ornil_agents/schema/hitl.hpp"
#include "ornil_agents/schema/langgraph.hpp"
#include "ornil_agents/schema/storage.hpp"
