// Finding the API key of a language model: explicit credentials win; otherwise the environment
// variable that belongs to the model's provider. Keys never appear in log records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/inference/schema.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::credentials {

class CredentialsManager {
 public:
  CredentialsManager() = delete;

  // Provider to the variable holding its key.
  static const std::vector<std::pair<ornil_inference::ModelProvider, std::string_view>>& env_var_map();
  // For OpenAI-compatible endpoints: a hosted provider's name, matched against the endpoint's
  // host, to the variable holding its key. The first row that matches wins.
  static const std::vector<std::pair<std::string_view, std::string_view>>& env_var_map_openai_compatible();

  // `model` is a model id text or a ModelId object; any other value finds nothing (with a
  // warning). Explicit credentials that are set and not empty are returned unchanged. The result
  // is null when nothing is found.
  static ornil::rt::Value get_credentials(const ornil::rt::Value& model,
                                          const ornil::rt::Value& explicit_credentials = {});
  static ornil::rt::Value get_credentials(const ornil_inference::ModelId& model,
                                          const ornil::rt::Value& explicit_credentials = {});

  // The provider and the path (the base URL) of the model, or nothing when it cannot be told.
  static std::pair<std::optional<ornil_inference::ModelProvider>, std::optional<std::string>>
  extract_provider(const ornil::rt::Value& model);
  static std::optional<std::string> extract_env_var_name(ornil_inference::ModelProvider provider,
                                                         std::string_view path);
  static std::optional<std::string> get_env_credentials(ornil_inference::ModelProvider provider,
                                                        std::string_view path);

  // The variables a model's key comes from when nothing is given: this lookup's for the providers
  // it knows, else those the model library reads itself (ornil_inference::key_variables: Google's,
  // Bedrock's key pair, ...). Logs nothing.
  static std::vector<std::string> key_variables(const ornil_inference::ModelId& model);

  // The key of a model named by its id text, for a program that checks it before anything starts:
  // its key variables (key_variables), each set and not empty; a key pair gives its first part.
  // Otherwise ValueError "no key for model '<model>': set <VARIABLE>" (the unset variables named,
  // joined by " and ", never a value), or "no key for model '<model>': its provider has no key
  // variable"; ModelId's ValueError for a text that is no model id. Warns of nothing itself: the
  // error is the one line to show.
  static std::string require_credentials(const std::string& model);
};

}  // namespace ornil_agents::credentials
