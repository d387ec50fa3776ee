// The agent kit, in one include.
#pragma once

#include "platform/adk/conversation.hpp"
#include "platform/adk/event.hpp"
#include "platform/adk/function_tool.hpp"
#include "platform/adk/invocation_context.hpp"
#include "platform/adk/langchain_tool.hpp"
#include "platform/adk/llm_agent.hpp"
#include "platform/adk/model_registry.hpp"
#include "platform/adk/run_config.hpp"
#include "platform/adk/runner.hpp"
#include "platform/adk/session.hpp"
#include "platform/adk/tool.hpp"
#include "platform/adk/types.hpp"
