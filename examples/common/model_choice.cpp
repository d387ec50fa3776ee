/*
 * Decides which model id, endpoint and key a program's model uses, and hands them over in the form
 * its user takes: an id with configuration, ChatOpenAI settings, or a kit model name. A non-empty
 * model URL wins over a chosen model; without one the id comes from model_id() and the key from
 * CredentialsManager. The options must be parsed before the other methods are asked, since those
 * read the two strings the parse fills.
 */
#include "examples/common/model_choice.hpp"

#include <cstdlib>

#include <CLI/CLI.hpp>

#include "ornil_agents/credentials/manager.hpp"
#include "platform/adk/model_registry.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;
using credentials::CredentialsManager;
using ornil_inference::ModelId;
using ornil_inference::ModelProvider;

ModelChoice::ModelChoice() {
  // Set before parsing, so a --model on the command line overwrites it; an empty variable leaves
  // model_ empty, the same as none.
  if (const char* chosen = std::getenv("DEMO_MODEL")) model_ = chosen;
}

void ModelChoice::add_options(CLI::App& app) {
  CLI::Option* url =
      app.add_option("--model-url", model_url_,
                     "run offline: the scripted model server's URL, in the OpenAI format (the "
                     "Google format for the agent kit's programs); examples/run_offline passes it");
  CLI::Option* model = app.add_option("--model", model_,
                                      "the model id to run on, e.g. openai/gpt-4o-mini; its key from the "
                                      "provider's variable (default: $DEMO_MODEL, else the program's own)");
  // Counts only options given on the command line: $DEMO_MODEL beside --model-url is accepted, and
  // model_id() then ignores it because it tests offline() first.
  url->excludes(model);
}

std::string ModelChoice::model_id(std::string_view program_model) const {
  if (offline() || model_.empty()) return std::string(program_model);
  return model_;
}

void ModelChoice::require_keys(const std::vector<std::string>& program_models) const {
  if (offline()) return;
  for (const std::string& program_model : program_models)
    CredentialsManager::require_credentials(model_id(program_model));
}

std::optional<std::string> ModelChoice::key_variable(std::string_view program_model) const {
  if (offline()) return std::nullopt;
  try {
    const std::vector<std::string> variables =
        CredentialsManager::key_variables(ModelId::from_string(model_id(program_model)));
    if (variables.empty()) return std::nullopt;
    return variables.front();
  } catch (const rt::ValueError&) {
    return std::nullopt;
  }
}

InvokerModel ModelChoice::invoker(std::string_view program_model) const {
  if (!offline()) return {model_id(program_model), rt::Value()};
  rt::Value credentials = rt::Value::map({{"api_key", OFFLINE_API_KEY}, {"base_url", model_url_}});
  return {std::string(program_model), rt::Value::map({{"lm_credentials", std::move(credentials)}})};
}

ornil_inference::ChatOpenAISettings ModelChoice::chat_openai(std::string_view program_model) const {
  ornil_inference::ChatOpenAISettings settings;
  if (offline()) {
    settings.model = ModelId::from_string(program_model).name();
    settings.base_url = model_url_;
    settings.api_key = std::string(OFFLINE_API_KEY);
    return settings;
  }
  const std::string id = model_id(program_model);
  const ModelId model = ModelId::from_string(id);
  if (model.provider() != ModelProvider::OPENAI && model.provider() != ModelProvider::OPENAI_COMPATIBLE)
    throw rt::ValueError("a ChatOpenAI model takes an openai/ or openai-compatible/ id, got '" +
                         rt::url_for_logs(id) + "'");
  settings.model = model.name();
  // An id that carries a path uses it as the endpoint; otherwise base_url keeps the default of
  // ChatOpenAISettings.
  if (!model.path().empty()) settings.base_url = model.path();
  settings.api_key = CredentialsManager::require_credentials(id);
  return settings;
}

std::string ModelChoice::kit_model(std::string_view program_model) const {
  if (offline()) {
    // Writes to the registry, not to this object, so kit_model() has to be called before a kit
    // agent needs its credentials.
    ornil::adk::ModelRegistry::set_credentials(
        rt::Value::map({{"api_key", OFFLINE_API_KEY}, {"base_url", model_url_}}));
    return std::string(program_model);
  }
  ornil::adk::ModelRegistry::set_credential_lookup(
      [](const std::string& id) { return CredentialsManager::get_credentials(rt::Value(id)); });
  return model_id(program_model);
}

void ModelChoice::require_kit_keys(const std::vector<std::string>& program_models) const {
  if (offline()) return;
  // Two steps: model_id() picks the chosen or the program's id, then the registry gives the full
  // id the key is looked up by, "google/gemini-2.0-flash" for a bare "gemini-2.0-flash".
  for (const std::string& program_model : program_models)
    CredentialsManager::require_credentials(ornil::adk::ModelRegistry::model_id(model_id(program_model)));
}

}  // namespace ornil_agents::examples::common
