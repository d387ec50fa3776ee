// Schema definitions for agent configuration types: what an application hands to an agent and to
// the clients an agent reaches remote agents and a Langflow server with.
//
// All five are validated records (runtime/value/record.hpp): model_validate checks each given value
// against its field and names the field that does not fit; every field not given takes a fresh
// default; fields stay plain members, assignable without validation. The extra-field policy is
// each record's own: HttpxClientOptions, BaseAgentConfig and its two subclasses keep undeclared
// fields (read them with get(), dumped after the declared ones); A2AClientConfig drops them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ornil_agents/schema/agent_card_map.hpp"
#include "platform/core/retry.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::schema {

// Credential type enumeration for type safety and better developer experience.
ORNIL_STRING_ENUM(CredentialType, (API_KEY, "api_key"), (FILE, "file"), (DICT, "dict"));

// LangGraph stream modes for astream operations.
ORNIL_STRING_ENUM(StreamMode, (VALUES, "values"), (CUSTOM, "custom"), (MESSAGES, "messages"));

// Options for the HTTP client.
struct HttpxClientOptions : ornil::rt::Record<HttpxClientOptions> {
  double timeout = 360.0;  // seconds
  bool trust_env = false;
  bool follow_redirects = true;

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Allow;
  static void describe(ornil::rt::FieldTable& f);
};

// Configuration for A2A client.
struct A2AClientConfig : ornil::rt::Record<A2AClientConfig> {
  std::optional<std::vector<std::string>> discovery_urls;
  AgentCardMap known_agents;
  // Null means no options at all, not the defaults.
  std::optional<HttpxClientOptions> httpx_client_options = HttpxClientOptions{};

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Ignore;
  static void describe(ornil::rt::FieldTable& f);
};

// Base configuration for agent implementations.
struct BaseAgentConfig : ornil::rt::Record<BaseAgentConfig> {
  std::optional<ornil::rt::List> tools;  // tool objects
  std::optional<ornil::rt::Map> default_hyperparameters;

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Allow;
  static void describe(ornil::rt::FieldTable& f);
};

// Configuration for agent implementations with language model settings.
struct AgentConfig : ornil::rt::Record<AgentConfig, BaseAgentConfig> {
  std::optional<std::string> lm_name;
  std::optional<ornil::rt::Map> lm_hyperparameters;
  std::optional<std::string> lm_provider;
  std::optional<std::string> lm_base_url;
  std::optional<std::string> lm_api_key;
  // An API key or a credentials file path (text), or a mapping of credential values.
  std::optional<std::variant<std::string, ornil::rt::Map>> lm_credentials;
  // Held as given, shared with the caller.
  std::shared_ptr<ornil_core::RetryConfig> lm_retry_config;

  static void describe(ornil::rt::FieldTable& f);
};

// Configuration for Langflow agent implementations.
struct LangflowAgentConfig : ornil::rt::Record<LangflowAgentConfig, BaseAgentConfig> {
  std::string flow_id;  // required
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Allow;
  static void describe(ornil::rt::FieldTable& f);
};

}  // namespace ornil_agents::schema
