// The chat layer in one include: messages and their content, tool calls, usage, tools and their schemas,
// run configuration, callbacks, chat models and the agent executor. A new header of the layer (outside
// detail/) is added here; the layering test checks it.
#pragma once

#include "platform/chat/agent_executor.hpp"
#include "platform/chat/base_tool.hpp"
#include "platform/chat/blob.hpp"
#include "platform/chat/callback_manager.hpp"
#include "platform/chat/callbacks.hpp"
#include "platform/chat/chat_model.hpp"
#include "platform/chat/content.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/chat/invalid_tool.hpp"
#include "platform/chat/messages.hpp"
#include "platform/chat/runnable_config.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_call.hpp"
#include "platform/chat/tool_config_schema.hpp"
#include "platform/chat/tool_exception.hpp"
#include "platform/chat/tool_export.hpp"
#include "platform/chat/tool_schema.hpp"
#include "platform/chat/usage.hpp"
