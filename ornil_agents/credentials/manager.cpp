/*
 * Chooses the API key for a language model from explicit credentials or the process environment.
 * get_credentials hands back a truthy explicit value as it is; otherwise extract_provider splits
 * the model into provider and path, extract_env_var_name turns these into a variable name, and
 * get_env_credentials reads that variable. key_variables and require_credentials form the strict
 * route, where a missing key is an error that names the variables rather than a null result. The
 * tables stay constant once built and the environment is read anew at each lookup, so no key is
 * kept here.
 */
#include "ornil_agents/credentials/manager.hpp"

#include <stdlib.h>

#include <algorithm>

#include <boost/url/parse.hpp>

#include "platform/core/logger_manager.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::credentials {

namespace rt = ornil::rt;
using ornil_inference::ModelId;
using ornil_inference::ModelProvider;

namespace {

// Through the core library's logger manager, which configures nothing: a lookup never sets up the
// process's logging, it only writes where the application's set-up sends records.
rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      ornil_core::LoggerManager().get_logger("ornil_agents.credentials.manager");
  return instance;
}

std::string provider_value(ModelProvider provider) { return std::string(rt::to_string(provider)); }

void log_no_mapping(ModelProvider provider) {
  logger().info("Provider '" + provider_value(provider) +
                "' identified, but no known environment variable mapping in CredentialsManager.");
}

// The host's second-level label: "api.deepseek.com" gives "deepseek". A key is chosen by the host
// a request goes to, never by a word elsewhere in the URL or the model name, so it cannot be sent
// to another provider's host.
std::string registrable_label(std::string_view base_url) {
  auto url = boost::urls::parse_absolute_uri(base_url);
  if (!url) return {};
  std::string host = url->host();
  // Host names ignore case while the comparison with the table does not, so the label has to be
  // lower case like the rows.
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // A fully qualified host may end in a dot; left in place, "api.groq.com." would give "com"
  // instead of "groq".
  if (!host.empty() && host.back() == '.') host.pop_back();
  size_t last = host.rfind('.');
  if (last == std::string::npos || last == 0) return {};
  size_t before = host.rfind('.', last - 1);
  size_t start = before == std::string::npos ? 0 : before + 1;
  return host.substr(start, last - start);
}

}  // namespace

const std::vector<std::pair<ModelProvider, std::string_view>>& CredentialsManager::env_var_map() {
  static const std::vector<std::pair<ModelProvider, std::string_view>> table = {
      {ModelProvider::OPENAI, "OPENAI_API_KEY"},
      {ModelProvider::ANTHROPIC, "ANTHROPIC_API_KEY"},
      {ModelProvider::AZURE_OPENAI, "AZURE_OPENAI_API_KEY"},
      {ModelProvider::OPENAI_COMPATIBLE, "OPENAI_COMPATIBLE_API_KEY"},
  };
  return table;
}

const std::vector<std::pair<std::string_view, std::string_view>>&
CredentialsManager::env_var_map_openai_compatible() {
  // Each name must be written as registrable_label returns it: one lower-case label, "groq" and
  // not "api.groq.com".
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"deepseek", "DEEPSEEK_API_KEY"},
      {"groq", "GROQ_DEEPSEEK_API_KEY"},
      {"deepinfra", "DEEPINFRA_API_KEY"},
      {"together", "TOGETHER_API_KEY"},
  };
  return table;
}

rt::Value CredentialsManager::get_credentials(const rt::Value& model, const rt::Value& explicit_credentials) {
  // Null or empty credentials are not truthy, so they fall through to the environment instead of
  // blocking it.
  if (explicit_credentials.truthy()) {
    logger().debug("Using explicitly provided credentials.");
    return explicit_credentials;
  }
  auto [provider, path] = extract_provider(model);
  if (!provider) return {};
  // A model without a path is looked up with an empty one, which has no host label and so leads to
  // the provider's general variable.
  auto found = get_env_credentials(*provider, path.value_or(""));
  return found ? rt::Value(*found) : rt::Value();
}

rt::Value CredentialsManager::get_credentials(const ModelId& model, const rt::Value& explicit_credentials) {
  return get_credentials(rt::Value(std::make_shared<ModelId>(model)), explicit_credentials);
}

std::pair<std::optional<ModelProvider>, std::optional<std::string>> CredentialsManager::extract_provider(
    const rt::Value& model) {
  try {
    if (model.is_text()) {
      ModelId id = ModelId::from_string(model.as_text());
      return {id.provider(), id.path()};
    }
    if (auto id = model.object_as<ModelId>()) return {id->provider(), id->path()};
    logger().warning("Unexpected model type: <class '" + model.type_name() + "'>");
    return {};
  } catch (const rt::ValueError&) {
    // Reached when the text does not parse as a model id. The empty pair makes get_credentials
    // return null, so a bad id costs a warning here, whereas require_credentials lets the error
    // through.
    logger().warning("Could not parse provider from model string: " + rt::url_for_logs(model.str()));
    return {};
  }
}

std::optional<std::string> CredentialsManager::extract_env_var_name(ModelProvider provider,
                                                                    std::string_view path) {
  const auto& map = env_var_map();
  auto entry = std::find_if(map.begin(), map.end(), [&](const auto& row) { return row.first == provider; });
  if (entry == map.end()) {
    log_no_mapping(provider);
    return std::nullopt;
  }
  if (provider == ModelProvider::OPENAI_COMPATIBLE) {
    std::string label = registrable_label(path);
    for (const auto& [word, variable] : env_var_map_openai_compatible())
      if (label == word) return std::string(variable);
  }
  return std::string(entry->second);
}

std::optional<std::string> CredentialsManager::get_env_credentials(ModelProvider provider,
                                                                   std::string_view path) {
  auto variable = extract_env_var_name(provider, path);
  if (!variable || variable->empty()) {
    log_no_mapping(provider);
    return std::nullopt;
  }
  const char* value = ::getenv(variable->c_str());
  // A variable that is set but empty counts as missing.
  if (value && *value) {
    logger().info("Using credentials for " + provider_value(provider) + " from environment variable '" +
                  *variable + "'.");
    return std::string(value);
  }
  logger().warning("Environment variable '" + *variable + "' not found for " + provider_value(provider) +
                   ".");
  return std::nullopt;
}

std::vector<std::string> CredentialsManager::key_variables(const ModelId& model) {
  const auto& map = env_var_map();
  // This check guarantees that extract_env_var_name finds a row, so its result can be dereferenced
  // and its log line is not reached.
  if (std::any_of(map.begin(), map.end(), [&](const auto& row) { return row.first == model.provider(); }))
    return {*extract_env_var_name(model.provider(), model.path())};
  std::vector<std::string> variables;
  for (std::string_view variable : ornil_inference::key_variables(model.provider()))
    variables.emplace_back(variable);
  return variables;
}

std::string CredentialsManager::require_credentials(const std::string& model) {
  const ModelId id = ModelId::from_string(model);
  const std::string shown = rt::url_for_logs(model);  // a base URL without its user info
  const std::vector<std::string> variables = key_variables(id);
  if (variables.empty())
    throw rt::ValueError("no key for model '" + shown + "': its provider has no key variable");
  std::string unset;
  // Collects every unset variable before failing, so a key pair with both parts missing is
  // reported at once as "set A and B".
  for (const std::string& variable : variables) {
    const char* value = ::getenv(variable.c_str());
    if (!value || !*value) unset += (unset.empty() ? "" : " and ") + variable;
  }
  if (!unset.empty()) throw rt::ValueError("no key for model '" + shown + "': set " + unset);
  // The loop above has found this variable set, so the pointer is not null as long as the
  // environment does not change between the two reads.
  return ::getenv(variables.front().c_str());
}

}  // namespace ornil_agents::credentials
