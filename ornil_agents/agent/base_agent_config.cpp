// The configuration an agent is given, and the credentials, retry settings and invoker
// configuration read from it.
#include <filesystem>
#include <set>
#include <system_error>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/credentials/manager.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "ornil_agents/utils/deprecation.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
using schema::AgentConfig;
using schema::BaseAgentConfig;
using schema::CredentialType;

namespace {

// Normalises the configuration given to an agent and reads credentials, retry settings, integers
// and the invoker's option map from it. _process_config accepts null, a record or a map and yields
// a record of the agent's own, or null. The other helpers take a record pointer that may be null
// and fall back to a default, an empty result or the credentials manager. For credentials, control
// runs from _get_credentials through _extract_credentials_from_config to
// _auto_detect_credential_type.
bool non_empty(const rt::ListPtr& tools) { return tools && !tools->empty(); }

// A path test that fails counts as "no such file".
bool names_existing_path(const std::string& text) {
  std::error_code error;
  try {
    // The error_code overload reports a failed lookup as false instead of throwing, but building
    // the path from the text can still throw, hence the catch.
    return std::filesystem::exists(std::filesystem::path(text), error);
  } catch (...) {
    rt::current_ordinary_error();
    return false;
  }
}

// None, empty text and an empty mapping are no credentials.
bool credentials_given(const rt::Value& credentials) {
  if (credentials.is_null()) return false;
  if (credentials.is_text()) return !credentials.as_text().empty();
  if (credentials.is_map()) return !credentials.as_map().empty();
  return true;
}

}  // namespace

// Holds a clone, so the argument does not depend on the lifetime of the record it was made from.
ConfigArgument::ConfigArgument(const schema::BaseAgentConfig& record) : value_(record.clone()) {}

// The tools argument only fills a gap: tools already in the configuration win. Null with no tools
// stays null, so callers must be ready for an agent without a configuration.
std::shared_ptr<BaseAgentConfig> BaseAgent::_process_config(const rt::Value& config,
                                                            const rt::ListPtr& tools) {
  if (config.is_null()) {
    if (!non_empty(tools)) return nullptr;
    auto created = std::make_shared<AgentConfig>();
    created->tools = *tools;
    return created;
  }
  if (auto record = config.object_as<BaseAgentConfig>()) {
    // The caller's record stays as it was: the agent keeps a copy of its own.
    std::shared_ptr<BaseAgentConfig> copy = rt::clone_record(*record);
    // In a record, an empty tools list counts as missing and is replaced by the argument.
    if (non_empty(tools) && (!copy->tools || copy->tools->empty())) copy->tools = *tools;
    return copy;
  }
  if (config.is_map()) {
    rt::Map entries = config.as_map();
    // In a map the presence of the key decides, unlike in a record: {"tools": []} keeps its empty
    // list and the argument is ignored.
    if (non_empty(tools) && !entries.contains("tools")) entries.set("tools", rt::Value(tools));
    // The key is renamed before validation, but only if default_hyperparameters is absent; with
    // both present, both go to model_validate unchanged.
    if (entries.contains("lm_hyperparameters") && !entries.contains("default_hyperparameters")) {
      rt::Value hyperparameters = *entries.pop("lm_hyperparameters");
      entries.set("default_hyperparameters", std::move(hyperparameters));
    }
    return std::make_shared<AgentConfig>(AgentConfig::model_validate(entries));
  }
  throw rt::TypeError("Config must be BaseAgentConfig, dict, or None, got <class '" + config.type_name() +
                      "'>");
}

// Any lm_credentials that is not null wins, even empty text. With lm_credentials "" and lm_api_key
// "k" the result is API_KEY with "", and the deprecated key is neither read nor warned about;
// _get_credentials then takes the empty text as nothing given and asks the manager.
std::pair<CredentialType, rt::Value> BaseAgent::_extract_credentials_from_config(
    const BaseAgentConfig* config) {
  if (!config) return {CredentialType::API_KEY, rt::Value()};
  if (std::optional<rt::Value> credentials = config->get("lm_credentials");
      credentials && !credentials->is_null())
    return _auto_detect_credential_type(*credentials);
  if (std::optional<rt::Value> api_key = config->get("lm_api_key"); api_key && api_key->truthy()) {
    utils::warn_deprecation(
        "The lm_api_key is deprecated as of version 0.5.0. Use lm_credentials instead which supports "
        "auto-detection of API keys, file paths, and dictionary credentials.");
    return {CredentialType::API_KEY, *api_key};
  }
  return {CredentialType::API_KEY, rt::Value()};
}

std::pair<CredentialType, rt::Value> BaseAgent::_auto_detect_credential_type(const rt::Value& credentials) {
  if (credentials.is_map()) return {CredentialType::DICT, credentials};
  if (credentials.is_text()) {
    const std::string& text = credentials.as_text();
    // Blank text is settled before the file system is asked. Stripping serves the test only: the
    // text is returned with its spaces.
    if (rt::unicode::strip(text).empty()) return {CredentialType::API_KEY, credentials};
    // The answer depends on the disk at the time of the call. A directory counts too, and a
    // relative path is looked up from the working directory.
    if (names_existing_path(text)) return {CredentialType::FILE, credentials};
    return {CredentialType::API_KEY, credentials};
  }
  return {CredentialType::API_KEY, rt::Value(credentials.str())};
}

rt::Value BaseAgent::_get_credentials(const rt::Value& model, const BaseAgentConfig* config) {
  if (config) {
    rt::Value configured = _extract_credentials_from_config(config).second;
    if (credentials_given(configured)) return configured;
  }
  return credentials::CredentialsManager::get_credentials(model);
}

std::shared_ptr<ornil_core::RetryConfig> BaseAgent::_extract_retry_config(const BaseAgentConfig* config,
                                                                          bool use_default) {
  // dynamic_cast of a null pointer gives null, so a missing configuration and one of another
  // record type both reach the default.
  if (const auto* agent_config = dynamic_cast<const AgentConfig*>(config);
      agent_config && agent_config->lm_retry_config)
    return agent_config->lm_retry_config;
  if (use_default) return ornil_core::default_retry_config();
  return nullptr;
}

// An absent or null value means "not set" and gives nullopt; a wrong type or a value that is too
// small throws. With minimum 1, a value of 1 is returned and 0 raises ValueError.
std::optional<std::int64_t> BaseAgent::_config_integer(const BaseAgentConfig* config, std::string_view key,
                                                       std::int64_t minimum) {
  const std::optional<rt::Value> given = config ? config->get(key) : std::nullopt;
  if (!given || given->is_null()) return std::nullopt;
  if (!given->is_int() || given->as_int() < minimum)
    throw rt::ValueError("'" + std::string(key) + "' must be an integer of at least " +
                         std::to_string(minimum) + ", got " + rt::utf8::excerpt(given->repr()));
  return given->as_int();
}

rt::Map BaseAgent::_update_config_with_tools(const rt::ListPtr& tools, const BaseAgentConfig* config) {
  rt::Map out;
  if (!config) {
    if (non_empty(tools)) out.set("tools", rt::Value(tools));
    out.set("retry_config", rt::Value(_extract_retry_config(nullptr)));
    return out;
  }
  rt::DumpOptions options{.exclude_none = true};
  // Fields named in LM_EXCLUDE_FIELDS are kept out of the dump. The entries set below come after
  // it so that they replace dumped values of the same key.
  for (std::string_view field : LM_EXCLUDE_FIELDS) options.exclude.emplace(field);
  out = config->model_dump(options);
  if (const auto* agent_config = dynamic_cast<const AgentConfig*>(config);
      agent_config && agent_config->lm_hyperparameters && !agent_config->lm_hyperparameters->empty())
    out.set("default_hyperparameters", rt::Value(*agent_config->lm_hyperparameters));
  out.set("retry_config", rt::Value(_extract_retry_config(config)));
  // Here the argument wins over the configuration's own tools, the reverse of _process_config.
  if (non_empty(tools)) out.set("tools", rt::Value(tools));
  return out;
}

}  // namespace ornil_agents::agent
