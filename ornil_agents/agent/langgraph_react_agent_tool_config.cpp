// The metadata and run configuration of one tool call: agent defaults and request values, for all
// tools or for one by name, layered in a fixed precedence.
#include <string>
#include <string_view>

#include "ornil_agents/agent/detail/masked_keys.hpp"
#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

namespace {

// Settings under this key are maps keyed by tool name, so the flat layers below skip it and the
// per-tool steps read it on their own.
constexpr std::string_view NESTED_KEY = tools::TOOL_CONFIGS_KEY;
// The key of a tool's approval setting, which only the agent's own tool_configs may hold.
constexpr std::string_view APPROVAL_KEY = "hitl";

// Writes every entry of `layer` over `into`, key by key.
void write_layer(rt::Map& into, const rt::Map& layer) {
  // A key already present is overwritten, so of two layers the one written later wins.
  for (const auto& [key, value] : layer) into.set(key, value);
}

}  // namespace

// Only the outermost names survive: a nested map is replaced whole, so {"auth": {"user": 1}} shows
// "auth" with "***" and nothing of "user".
std::string detail::masked_keys(const rt::Map& map) {
  rt::Map masked;
  for (const auto& entry : map) masked.set(entry.first, "***");
  return rt::Value(std::move(masked)).str();
}

rt::Map LangGraphReactAgent::_resolve_tool_metadata(const std::string& tool_name,
                                                    const rt::Value& metadata) const {
  // Each step overwrites the one before, so the order is the precedence. With "timeout" 10 as a
  // flat agent default, 20 in the agent's entry for the tool, 30 in the request and 40 in the
  // request's entry for the tool, the result is 40; without the last it is 30, as a request-wide
  // value beats the agent's per-tool one.
  rt::Map effective_metadata;
  _apply_agent_defaults(effective_metadata, tool_name);
  _apply_global_metadata(effective_metadata, metadata);
  _apply_per_tool_metadata(effective_metadata, tool_name, metadata);
  return effective_metadata;
}

void LangGraphReactAgent::_apply_agent_defaults(rt::Map& effective_metadata,
                                                const std::string& tool_name) const {
  const rt::Map& configs = *tool_configs;
  // A map value is taken for some tool's own settings, not for a default, so it stays out of what
  // all tools receive.
  for (const auto& [key, value] : configs)
    if (key != NESTED_KEY && !value.is_map()) effective_metadata.set(key, value);
  // This lookup matches the configured key exactly as written; only the nested form below has its
  // names sanitized first.
  if (const rt::Value* direct = configs.find(tool_name); direct && direct->is_map())
    write_layer(effective_metadata, direct->as_map());
  if (const rt::Value* nested = configs.find(NESTED_KEY); nested && nested->is_map()) {
    const rt::Map sanitized = _sanitize_tool_names_map(nested->as_map());
    if (const rt::Value* entry = sanitized.find(tool_name); entry && entry->is_map())
      write_layer(effective_metadata, entry->as_map());
  }
}

void LangGraphReactAgent::_apply_global_metadata(rt::Map& effective_metadata,
                                                 const rt::Value& metadata) const {
  if (!metadata.is_map() || metadata.as_map().empty()) return;
  for (const auto& [key, value] : metadata.as_map()) {
    // The nested map concerns single tools; copied here, it would hand every tool the settings of
    // the others.
    if (key == NESTED_KEY) continue;
    if (key == APPROVAL_KEY) {
      detail::react_agent_logger().warning(
          "Agent '%s': request metadata may not set the approval entry '%s'; ignored", name, key);
      continue;
    }
    effective_metadata.set(key, value);
  }
}

void LangGraphReactAgent::_apply_per_tool_metadata(rt::Map& effective_metadata, const std::string& tool_name,
                                                   const rt::Value& metadata) const {
  if (!metadata.is_map() || metadata.as_map().empty()) return;
  // A missing key becomes an empty map, which ends in no change; a value of another type is
  // dropped on the next line.
  const rt::Value per_tool = metadata.get(NESTED_KEY, rt::make_map());
  if (!per_tool.is_map()) return;
  const rt::Map sanitized = _sanitize_tool_names_map(per_tool.as_map());
  const rt::Value entry = sanitized.get(tool_name, rt::make_map());
  if (!entry.is_map()) return;
  for (const auto& [key, value] : entry.as_map()) {
    if (key == APPROVAL_KEY) {
      detail::react_agent_logger().warning(
          "Agent '%s': request metadata may not set the approval entry '%s' of tool '%s'; ignored", name, key,
          tool_name);
      continue;
    }
    effective_metadata.set(key, value);
  }
}

rt::Map LangGraphReactAgent::_sanitize_tool_names_map(const rt::Map& tools_map) const {
  rt::Map sanitized;
  // Keys are brought to the form tool names are looked up in. Two keys that sanitize to the same
  // name collapse into one entry, and the one met later wins.
  for (const auto& [key, value] : tools_map) sanitized.set(name_preprocessor.sanitize_tool_name(key), value);
  return sanitized;
}

rt::Value LangGraphReactAgent::_create_tool_config(const rt::Value& base_config, const rt::Value& state,
                                                   const std::optional<std::string>& tool_name) const {
  // The caller's config serves other calls too, so the metadata is set on a copy.
  rt::Value tool_config = base_config.truthy() ? base_config.copy() : rt::make_map();
  const rt::Value state_metadata = state.get("metadata");
  rt::Map effective_metadata;
  // Without a tool name there is no entry to pick, so the request's metadata passes through whole,
  // its nested tool map included, and no agent default is added.
  if (tool_name && !tool_name->empty())
    effective_metadata = _resolve_tool_metadata(*tool_name, state_metadata);
  else if (state_metadata.is_map())
    effective_metadata = state_metadata.as_map();
  if (effective_metadata.empty()) return tool_config;

  rt::Map& config = tool_config.as_map();
  const rt::Value* existing = config.find("metadata");
  // Merged in a map of its own and then put in place, so the metadata map found in the base config
  // is not written to. Effective values win over those already there.
  rt::Map merged = existing && existing->is_map() ? existing->as_map() : rt::Map{};
  write_layer(merged, effective_metadata);
  config.set("metadata", rt::Value(std::move(merged)));

  auto& log = detail::react_agent_logger();
  // The level is checked first so that the masked text is built only when it will be logged.
  if (log.is_enabled_for(rt::logging::DEBUG))
    log.debug("Agent '%s': Passing metadata to tool '%s': %s", name, tool_name.value_or("None"),
              detail::masked_keys(effective_metadata));
  return tool_config;
}

}  // namespace ornil_agents::agent
