// The agent card: what an agent publishes about itself (at "/.well-known/agent.json") so that clients
// can find its endpoint, capabilities and skills.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/a2a/types/wire_record.hpp"

namespace ornil::a2a {

// The protocol version this layer speaks, and the one a card states when it says none.
inline constexpr std::string_view PROTOCOL_VERSION = "0.2.5";

// {"organization", "url"}
struct AgentProvider : WireRecord<AgentProvider> {
  std::string organization;
  std::string url;
  static void describe(rt::FieldTable& f);
};

// A protocol extension the agent supports: {"uri", "description"?, "required"?, "params"?}
struct AgentExtension : WireRecord<AgentExtension> {
  std::string uri;
  std::optional<std::string> description;
  std::optional<bool> required;
  std::optional<rt::Map> params;
  static void describe(rt::FieldTable& f);
};

// {"streaming"?, "pushNotifications"?, "stateTransitionHistory"?, "extensions"?}
struct AgentCapabilities : WireRecord<AgentCapabilities> {
  std::optional<bool> streaming;
  std::optional<bool> push_notifications;
  std::optional<bool> state_transition_history;
  std::optional<std::vector<AgentExtension>> extensions;
  static void describe(rt::FieldTable& f);
};

// {"id", "name", "description", "tags", "examples"?, "inputModes"?, "outputModes"?}
struct AgentSkill : WireRecord<AgentSkill> {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> examples;
  std::optional<std::vector<std::string>> input_modes;
  std::optional<std::vector<std::string>> output_modes;
  static void describe(rt::FieldTable& f);
};

// Another endpoint of the agent: {"transport", "url"}
struct AgentInterface : WireRecord<AgentInterface> {
  std::string transport;
  std::string url;
  static void describe(rt::FieldTable& f);
};

// {"name", "description", "url", "version", "protocolVersion", "capabilities", "defaultInputModes",
//  "defaultOutputModes", "skills", and optionally "provider", "iconUrl", "documentationUrl",
//  "preferredTransport", "additionalInterfaces", "securitySchemes", "security",
//  "supportsAuthenticatedExtendedCard"}
//
// Security schemes and requirements are kept as the free maps they are on the wire. A card without
// "protocolVersion" (older peers write none) reads as PROTOCOL_VERSION.
struct AgentCard : WireRecord<AgentCard> {
  std::string name;
  std::string description;
  std::string url;
  std::string version;
  std::string protocol_version = std::string(PROTOCOL_VERSION);
  AgentCapabilities capabilities;
  std::vector<std::string> default_input_modes;
  std::vector<std::string> default_output_modes;
  std::vector<AgentSkill> skills;
  std::optional<AgentProvider> provider;
  std::optional<std::string> icon_url;
  std::optional<std::string> documentation_url;
  std::optional<std::string> preferred_transport;
  std::optional<std::vector<AgentInterface>> additional_interfaces;
  std::optional<rt::Map> security_schemes;
  std::optional<std::vector<rt::Map>> security;
  std::optional<bool> supports_authenticated_extended_card;
  static void describe(rt::FieldTable& f);
};

// Raises rt::ValidationError naming every field of a card that a client could not work with: an
// empty name, description or version ("String should have at least 1 character"), or a url that
// is not an absolute http or https address. The server checks the card it is given to publish;
// cards read from a peer are taken as they come.
void check_publishable(const AgentCard& card);

}  // namespace ornil::a2a
