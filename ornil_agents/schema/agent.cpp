/*
 * Binds the fields of each configuration record to the text keys that validation looks up in the
 * input. The key text is what callers supply, so renaming one changes the accepted input: in a
 * record that keeps extras, a value under the old key ends up among the undeclared fields and the
 * member keeps its default.
 */
#include "ornil_agents/schema/agent.hpp"

namespace ornil_agents::schema {

namespace rt = ornil::rt;

void HttpxClientOptions::describe(rt::FieldTable& f) {
  f.field("timeout", &HttpxClientOptions::timeout);
  f.field("trust_env", &HttpxClientOptions::trust_env);
  f.field("follow_redirects", &HttpxClientOptions::follow_redirects);
}

void A2AClientConfig::describe(rt::FieldTable& f) {
  f.field("discovery_urls", &A2AClientConfig::discovery_urls);
  f.field("known_agents", &A2AClientConfig::known_agents);
  f.field("httpx_client_options", &A2AClientConfig::httpx_client_options);
}

void BaseAgentConfig::describe(rt::FieldTable& f) {
  f.field("tools", &BaseAgentConfig::tools);
  f.field("default_hyperparameters", &BaseAgentConfig::default_hyperparameters);
}

void AgentConfig::describe(rt::FieldTable& f) {
  f.field("lm_name", &AgentConfig::lm_name);
  f.field("lm_hyperparameters", &AgentConfig::lm_hyperparameters);
  f.field("lm_provider", &AgentConfig::lm_provider);
  f.field("lm_base_url", &AgentConfig::lm_base_url);
  f.field("lm_api_key", &AgentConfig::lm_api_key);
  f.field("lm_credentials", &AgentConfig::lm_credentials);
  f.field("lm_retry_config", &AgentConfig::lm_retry_config);
}

void LangflowAgentConfig::describe(rt::FieldTable& f) {
  // Without this mark a missing flow_id would pass validation as an empty string, the member's
  // default.
  f.field("flow_id", &LangflowAgentConfig::flow_id).required();
  f.field("base_url", &LangflowAgentConfig::base_url);
  f.field("api_key", &LangflowAgentConfig::api_key);
}

}  // namespace ornil_agents::schema
