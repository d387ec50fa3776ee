// The run configuration handed down to every node, model and tool of a run: a map, so that a
// shallow copy (what a tool call gets) still shares the handlers and objects inside it.
//
//   "configurable"    map   run settings, such as the thread id
//   "metadata"        map   run metadata that tools read
//   "callbacks"       list  CallbackHandler objects
//   "recursion_limit" int   graph step limit
//   "tags"            list  texts
#pragma once

#include <vector>

#include "platform/chat/callbacks.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

// A Value holding a map (or null for "no configuration").
using RunnableConfig = rt::Value;

inline constexpr const char* CONFIG_CONFIGURABLE = "configurable";
inline constexpr const char* CONFIG_METADATA = "metadata";
inline constexpr const char* CONFIG_CALLBACKS = "callbacks";
inline constexpr const char* CONFIG_RECURSION_LIMIT = "recursion_limit";
inline constexpr const char* CONFIG_TAGS = "tags";

// A new map with the same entries (handlers and nested maps stay shared), or an empty map for null.
RunnableConfig copy_config(const RunnableConfig& config);

// The handlers in config["callbacks"]; entries that are not handlers are skipped.
std::vector<CallbackHandlerPtr> config_callbacks(const RunnableConfig& config);

// Sets config["callbacks"] to a new list with the handler appended; copies sharing the old list
// keep it unchanged.
void add_config_callback(RunnableConfig& config, CallbackHandlerPtr handler);

}  // namespace ornil::lc
