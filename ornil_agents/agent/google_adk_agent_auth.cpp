// Credential requests in the kit's events: whether an event asks the user to authorise a tool, and
// where to send the user.
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;

namespace {

// Only an absolute https address (http on loopback) is shown to a client as the place to log in:
// the request's arguments pass through tools and the model's run, so anything else is no address.
bool is_usable_address(const rt::Value& address) {
  if (!address.is_text()) return false;
  try {
    const rt::HttpUrl url = rt::parse_http_url(address.as_text());
    return url.scheme == "https" || rt::host_is_loopback(url.host);
  } catch (const rt::ValueError&) {
    return false;
  }
}

}  // namespace

bool GoogleADKAgent::check_event_requires_auth(const adk::Event& event) const {
  if (!event.content) return false;
  for (const adk::Part& part : event.content->parts) {
    if (!part.function_call || part.function_call->name != adk::REQUEST_CREDENTIAL_FUNCTION) continue;
    if (!event.long_running_tool_ids || event.long_running_tool_ids->empty()) continue;
    for (const std::string& id : *event.long_running_tool_ids)
      if (id == part.function_call->id) return true;
  }
  return false;
}

std::string GoogleADKAgent::extract_auth_url_from_event(const adk::Event& event) const {
  if (!event.content) return DEFAULT_AUTH_URL;
  for (const adk::Part& part : event.content->parts) {
    if (!part.function_call || part.function_call->name != adk::REQUEST_CREDENTIAL_FUNCTION) continue;
    const rt::Map args = part.function_call->args.value_or(rt::Map{});
    const rt::Value* auth_config = args.find("auth_config");
    if (!auth_config) continue;
    const rt::Value address = get_auth_uri_from_config(*auth_config);
    if (is_usable_address(address)) return address.as_text();
  }
  return DEFAULT_AUTH_URL;
}

rt::Value GoogleADKAgent::get_auth_uri_from_config(const rt::Value& auth_config) const {
  if (!auth_config.is_map()) return {};
  return get_oauth_uri_from_credential(auth_config.get("exchanged_auth_credential"));
}

rt::Value GoogleADKAgent::get_oauth_uri_from_credential(const rt::Value& credential) const {
  if (!credential.is_map()) return {};
  const rt::Value oauth2 = credential.get("oauth2");
  if (!oauth2.is_map()) return {};
  return oauth2.get("auth_uri");
}

}  // namespace ornil_agents::agent
