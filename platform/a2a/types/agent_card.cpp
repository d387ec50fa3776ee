/*
 * Ties the members of the agent card and of the objects inside it to their wire keys, and checks a
 * card before it is published. Each describe() pairs a key with a member and marks with required()
 * the keys that must be present. The rest, apart from protocolVersion, are std::optional members,
 * so absent stays apart from empty or false. check_publishable() is a separate step over a filled
 * card and looks at contents, not presence.
 */
#include "platform/a2a/types/agent_card.hpp"

#include "runtime/http/url.hpp"

namespace ornil::a2a {

void AgentProvider::describe(rt::FieldTable& f) {
  f.field("organization", &AgentProvider::organization).required();
  f.field("url", &AgentProvider::url).required();
}

void AgentExtension::describe(rt::FieldTable& f) {
  f.field("uri", &AgentExtension::uri).required();
  f.field("description", &AgentExtension::description);
  f.field("required", &AgentExtension::required);
  f.field("params", &AgentExtension::params);
}

void AgentCapabilities::describe(rt::FieldTable& f) {
  f.field("streaming", &AgentCapabilities::streaming);
  f.field("pushNotifications", &AgentCapabilities::push_notifications);
  f.field("stateTransitionHistory", &AgentCapabilities::state_transition_history);
  f.field("extensions", &AgentCapabilities::extensions);
}

void AgentSkill::describe(rt::FieldTable& f) {
  f.field("id", &AgentSkill::id).required();
  f.field("name", &AgentSkill::name).required();
  f.field("description", &AgentSkill::description).required();
  f.field("tags", &AgentSkill::tags).required();
  f.field("examples", &AgentSkill::examples);
  f.field("inputModes", &AgentSkill::input_modes);
  f.field("outputModes", &AgentSkill::output_modes);
}

void AgentInterface::describe(rt::FieldTable& f) {
  f.field("transport", &AgentInterface::transport).required();
  f.field("url", &AgentInterface::url).required();
}

void AgentCard::describe(rt::FieldTable& f) {
  f.field("name", &AgentCard::name).required();
  f.field("description", &AgentCard::description).required();
  f.field("url", &AgentCard::url).required();
  f.field("version", &AgentCard::version).required();
  // Neither required nor std::optional: the member's own initializer supplies the value when the
  // key is absent.
  f.field("protocolVersion", &AgentCard::protocol_version);
  f.field("capabilities", &AgentCard::capabilities).required();
  f.field("defaultInputModes", &AgentCard::default_input_modes).required();
  f.field("defaultOutputModes", &AgentCard::default_output_modes).required();
  f.field("skills", &AgentCard::skills).required();
  f.field("provider", &AgentCard::provider);
  f.field("iconUrl", &AgentCard::icon_url);
  f.field("documentationUrl", &AgentCard::documentation_url);
  f.field("preferredTransport", &AgentCard::preferred_transport);
  f.field("additionalInterfaces", &AgentCard::additional_interfaces);
  f.field("securitySchemes", &AgentCard::security_schemes);
  f.field("security", &AgentCard::security);
  f.field("supportsAuthenticatedExtendedCard", &AgentCard::supports_authenticated_extended_card);
}

// Gathers failures in the order name, description, url, version and raises them together, so a
// card with an empty name and an empty version gives one error with two entries.
void check_publishable(const AgentCard& card) {
  std::vector<rt::FieldError> errors;
  auto not_empty = [&errors](const char* field, const std::string& text) {
    if (text.empty())
      errors.push_back({{field}, "String should have at least 1 character", "string_too_short"});
  };
  not_empty("name", card.name);
  not_empty("description", card.description);
  // An empty url gets the same error as the other texts and skips the parser, so it is reported
  // once.
  if (card.url.empty()) {
    not_empty("url", card.url);
  } else {
    // Only whether parsing succeeds matters, so the result is dropped. A refusal is kept as a
    // field error so that the version is still checked.
    try {
      (void)rt::parse_http_url(card.url);
    } catch (const rt::ValueError& e) {
      errors.push_back({{"url"}, "Value error, " + e.message(), "value_error"});
    }
  }
  not_empty("version", card.version);
  if (!errors.empty()) throw rt::ValidationError("AgentCard", std::move(errors));
}

}  // namespace ornil::a2a
