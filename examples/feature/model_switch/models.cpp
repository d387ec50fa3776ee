/*
 * Turns environment variables into tables keyed by model identifier, and builds an agent from one
 * identifier and its table entry. The tables have to be built first: the configuration lookup and
 * the agent builder take their configurations from them, while the check for missing keys takes
 * variable names from them and reads those variables again at each call. Offline, credentials are
 * replaced on a copy, so the shared configurations stay as they were built.
 */
#include "examples/feature/model_switch/models.hpp"

#include <algorithm>
#include <cstdlib>

#include "examples/common/model_choice.hpp"
#include "ornil_agents/credentials/manager.hpp"
#include "platform/adk/model_registry.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::model_switch {

namespace rt = ornil::rt;
using credentials::CredentialsManager;
using ornil_inference::ModelId;
using schema::AgentConfig;

namespace {

// Named once because the identifier list and both lookup tables must hold the same text: entries
// are found by comparing whole strings.
constexpr const char* BEDROCK_MODEL = "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0";
constexpr const char* GEMINI_PRO_MODEL = "google/gemini-2.5-pro";

// The variables the configurations read their credentials from.
constexpr const char* ACCESS_KEY_ID_VARIABLE = "BEDROCK_ACCESS_KEY_ID";
constexpr const char* SECRET_ACCESS_KEY_VARIABLE = "BEDROCK_SECRET_ACCESS_KEY";
constexpr const char* CREDENTIAL_PATH_VARIABLE = "GOOGLE_VERTEX_AI_CREDENTIAL_PATH";

// Placeholders of credentials that are not set: no secret, refused by the provider at the first run.
constexpr const char* PLACEHOLDER_ACCESS_KEY_ID = "placeholder-bedrock-access-key-id";
constexpr const char* PLACEHOLDER_SECRET_ACCESS_KEY = "placeholder-bedrock-secret-access-key";
constexpr const char* PLACEHOLDER_CREDENTIAL_PATH = "/path/to/vertex-ai-service-account.json";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The fallback covers only a variable that is not set. One set to the empty text keeps it, so
// AZURE_RESOURCE_ENDPOINT="" makes the last identifier end in a bare "@".
std::string variable_or(const char* name, std::string_view fallback) {
  return variable(name).value_or(std::string(fallback));
}

// Stricter than variable_or: an empty value counts as unset here, so a credential exported as ""
// is reported as missing although no placeholder took its place.
bool is_unset(const std::string& name) {
  const std::optional<std::string> value = variable(name.c_str());
  return !value || value->empty();
}

std::shared_ptr<AgentConfig> hyperparameters(rt::Map values) {
  auto config = std::make_shared<AgentConfig>();
  config->lm_hyperparameters = std::move(values);
  return config;
}

// The provider's key variable of a model named by its identifier; entry 9's form names its
// endpoint through the configuration's lm_base_url.
std::optional<std::string> provider_variable(std::string_view model_id, const AgentConfig* config) {
  std::optional<ModelId> model;
  try {
    model = ModelId::from_string(model_id);
  } catch (const rt::ValueError&) {
    // Split at the first slash only, as the path may hold more of them:
    // "openai-compatible/Qwen/Qwen3-30B-A3B" gives the provider "openai-compatible" and the path
    // "Qwen/Qwen3-30B-A3B".
    const std::size_t slash = model_id.find('/');
    if (slash == std::string_view::npos || !config || !config->lm_base_url) return std::nullopt;
    const auto provider = rt::enum_find_value<ornil_inference::ModelProvider>(model_id.substr(0, slash));
    if (!provider) return std::nullopt;
    try {
      model = ModelId(*provider, std::string(model_id.substr(slash + 1)), *config->lm_base_url);
    } catch (const rt::ValueError&) {
      return std::nullopt;
    }
  }
  if (model->provider() == ornil_inference::ModelProvider::GOOGLE) return ornil::adk::GOOGLE_API_KEY_VARIABLE;
  return CredentialsManager::extract_env_var_name(model->provider(), model->path());
}

// The origin of a URL: the scheme, host and port, without a path.
std::string origin_of(const std::string& url) {
  const std::size_t authority = url.find("://");
  const std::size_t path = authority == std::string::npos ? std::string::npos : url.find('/', authority + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

const std::string& required_server(const std::optional<std::string>& url, const std::string& model_id,
                                   const char* option) {
  // The message reaches the user as the chat's error line, so it names the option to pass. The
  // reference returned points into the caller's OfflineServers.
  if (!url) throw rt::ValueError("offline, model '" + model_id + "' needs its server: pass " + option);
  return *url;
}

// The credentials that send a model to the offline server of its wire format.
rt::Map offline_credentials(const std::string& model_id, const AgentConfig* config,
                            const OfflineServers& servers) {
  const std::string key(common::OFFLINE_API_KEY);
  if (model_id.starts_with("google/"))
    return rt::Map{{"api_key", key},
                   {"base_url", required_server(servers.google_url, model_id, "--google-url")}};
  if (model_id.starts_with("bedrock/")) {
    rt::Map pair;
    // Credentials can also be a plain string, as Gemini Pro's file path is, and std::get would
    // throw on the wrong alternative. Without a map the pair stays empty and gets just the two
    // settings below.
    if (config && config->lm_credentials && std::holds_alternative<rt::Map>(*config->lm_credentials))
      pair = std::get<rt::Map>(*config->lm_credentials);
    // Set after the assignment above, which replaces the whole content of the map.
    pair.set("region", std::string(OFFLINE_BEDROCK_REGION));
    pair.set("base_url", required_server(servers.bedrock_url, model_id, "--bedrock-url"));
    return pair;
  }
  // Azure OpenAI's path starts at the server's root.
  if (model_id.starts_with("azure-openai/"))
    return rt::Map{{"api_key", key}, {"base_url", origin_of(servers.openai_url)}};
  // OpenAI and OpenAI-compatible models end here, as does any prefix not tested above. This URL is
  // not optional, so there is nothing to require.
  return rt::Map{{"api_key", key}, {"base_url", servers.openai_url}};
}

}  // namespace

// The order of the steps matters: the endpoints become part of the identifiers, and the
// identifiers then serve as keys of the configurations.
ModelTables ModelTables::from_environment() {
  ModelTables t;
  t.deepinfra_base_url = variable_or("DEEPINFRA_BASE_URL", DEFAULT_DEEPINFRA_BASE_URL);
  t.model_server_base_url = variable_or("MODEL_SERVER_BASE_URL", DEFAULT_MODEL_SERVER_BASE_URL);
  t.azure_resource_endpoint = variable_or("AZURE_RESOURCE_ENDPOINT", DEFAULT_AZURE_RESOURCE_ENDPOINT);

  const std::string deepinfra = "@" + t.deepinfra_base_url;
  // Positions count: the configurations below pick entries 4 to 7 and 9 by index, so a model
  // inserted before them shifts those keys as well as the menu numbers.
  t.model_ids = {
      "openai/gpt-4.1",
      "google/gemini-2.5-flash",
      BEDROCK_MODEL,
      GEMINI_PRO_MODEL,
      "openai-compatible/Qwen/Qwen3-30B-A3B" + deepinfra,
      "openai-compatible/deepseek-ai/DeepSeek-V3" + deepinfra,
      "openai-compatible/deepseek-ai/DeepSeek-R1-0528" + deepinfra,
      "openai-compatible/Qwen/Qwen3-32B-AWQ@" + t.model_server_base_url,
      "openai-compatible/Qwen/Qwen3-30B-A3B",
      "azure-openai/quorin-benchmark-gpt-4o-mini@" + t.azure_resource_endpoint,
  };

  auto bedrock = hyperparameters(rt::Map{{"temperature", 0.7}, {"maxTokens", 1000}});
  bedrock->lm_credentials =
      rt::Map{{"access_key_id", variable_or(ACCESS_KEY_ID_VARIABLE, PLACEHOLDER_ACCESS_KEY_ID)},
              {"secret_access_key", variable_or(SECRET_ACCESS_KEY_VARIABLE, PLACEHOLDER_SECRET_ACCESS_KEY)}};
  auto gemini_pro = hyperparameters(rt::Map{{"temperature", 0.7}});
  gemini_pro->lm_credentials = variable_or(CREDENTIAL_PATH_VARIABLE, PLACEHOLDER_CREDENTIAL_PATH);
  // One object serves four identifiers: the three that carry the endpoint after "@" and the one
  // without it, which depends on lm_base_url to name its server. The key stays empty when its
  // variable is unset; no placeholder is put in.
  auto deepinfra_config = std::make_shared<AgentConfig>();
  deepinfra_config->lm_base_url = t.deepinfra_base_url;
  deepinfra_config->lm_api_key = variable("DEEPINFRA_API_KEY");
  auto model_server = hyperparameters(rt::Map{{"temperature", 1.0}});
  model_server->lm_base_url = t.model_server_base_url;
  auto azure = std::make_shared<AgentConfig>();
  azure->lm_base_url = t.azure_resource_endpoint;

  t.model_configs = {
      {BEDROCK_MODEL, bedrock},
      {GEMINI_PRO_MODEL, gemini_pro},
      {t.model_ids[4], deepinfra_config},
      {t.model_ids[5], deepinfra_config},
      {t.model_ids[6], deepinfra_config},
      {t.model_ids[7], model_server},
      {"openai-compatible/Qwen/Qwen3-30B-A3B", deepinfra_config},
      {"openai-compatible/Qwen/Qwen3-32B-AWQ", model_server},
      {"openai/gpt-4.1", hyperparameters(rt::Map{{"temperature", 1.0}})},
      {t.model_ids[9], azure},
  };
  // A model listed here is checked for these variables alone, so Gemini Pro asks for its
  // credential file and not for GOOGLE_API_KEY.
  t.credential_variables = {
      {BEDROCK_MODEL, {ACCESS_KEY_ID_VARIABLE, SECRET_ACCESS_KEY_VARIABLE}},
      {GEMINI_PRO_MODEL, {CREDENTIAL_PATH_VARIABLE}},
  };
  return t;
}

ConfigPtr ModelTables::config_for(std::string_view model_id) const {
  for (const auto& [id, config] : model_configs)
    if (id == model_id) return config;
  return nullptr;
}

std::vector<std::string> ModelTables::missing_key_variables(std::string_view model_id) const {
  std::vector<std::string> names;
  for (const auto& [id, variables] : credential_variables)
    if (id == model_id) names = variables;
  const ConfigPtr config = config_for(model_id);
  // Tested before the set variables are removed: a Bedrock model with both variables set ends with
  // an empty list and does not fall back to its provider's variable. With only the key id set, the
  // secret's name is left.
  if (names.empty())
    if (std::optional<std::string> name = provider_variable(model_id, config.get())) names.push_back(*name);
  std::erase_if(names, [](const std::string& name) { return !is_unset(name); });
  return names;
}

std::shared_ptr<agent::LangChainAgent> make_agent(const ModelTables& tables, const std::string& model_id,
                                                  const std::optional<OfflineServers>& offline) {
  const ConfigPtr config = tables.config_for(model_id);
  agent::ReactAgentOptions options;
  options.name = "HelloWorldAgent-" + model_id;
  options.instruction = std::string(INSTRUCTION);
  options.model = model_id;
  if (offline) {
    // The table's configuration is const and shared with other agents, so the routing is done on a
    // copy. A model without an entry starts from a default configuration that just carries the
    // credentials.
    AgentConfig routed = config ? *config : AgentConfig{};
    routed.lm_credentials = offline_credentials(model_id, config.get(), *offline);
    options.config = routed;
  } else if (config) {
    options.config = *config;
  }
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

}  // namespace ornil_agents::examples::model_switch
