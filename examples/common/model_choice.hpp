// The model an example runs on, chosen on its command line the same way in every example.
//
//   ModelChoice models;                        // --model defaults to $DEMO_MODEL when that is set
//   models.add_options(app);                   // --model-url URL, --model MODEL
//   ... parse ...
//   models.require_keys({"openai/gpt-4.1"});   // before anything starts; ValueError names the variable
//   InvokerModel model = models.invoker("openai/gpt-4.1");
//   options.model = model.id;
//   options.config = model.config;
//
//   std::string kit = models.kit_model("gemini-2.0-flash");  // an agent-kit agent's model
//
// Offline (--model-url, which examples/run_offline passes): every model of the program goes to that
// scripted server under the program's own model names, with a stand-in key, so no real key leaves
// the machine; the server speaks the OpenAI format, or the Google format for a program whose
// models are the agent kit's. Otherwise each model is the one --model names (default $DEMO_MODEL)
// or, with neither, the program's own, and its key comes from its provider's variable, checked up
// front.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inference/chat_openai.hpp"
#include "runtime/value/value.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

// The key sent to the scripted server: it reads none, and a real key must not go there.
inline constexpr std::string_view OFFLINE_API_KEY = "offline-example-key";

// A model handed to an agent by its id, from which the agent builds its model invoker.
struct InvokerModel {
  std::string id;           // "openai/gpt-4.1"
  ornil::rt::Value config;  // the agent's configuration: offline the credentials, else none
};

class ModelChoice {
 public:
  // Takes $DEMO_MODEL as the --model default when it is set and not empty.
  ModelChoice();

  // --model-url URL and --model MODEL, which exclude each other.
  void add_options(CLI::App& app);

  bool offline() const noexcept { return !model_url_.empty(); }
  const std::string& model_url() const noexcept { return model_url_; }

  // The id a model of the program runs on, given the program's own id for it: that id offline and
  // when no model was chosen, else the chosen one.
  std::string model_id(std::string_view program_model) const;

  // Checks, unless offline, that the key of every model the program builds is set (each one's
  // provider's variable). ValueError from CredentialsManager::require_credentials: "no key for
  // model '<id>': set <VARIABLE>".
  void require_keys(const std::vector<std::string>& program_models) const;

  // The variable the key of the program's model comes from (a key pair's first), for a program that
  // tells a missing key in words of its own: none offline, for a provider without a key variable,
  // or for an id that names no model (building the model then says what is wrong).
  std::optional<std::string> key_variable(std::string_view program_model) const;

  // An agent's model given by id: offline the program's id with {"lm_credentials": {"api_key":
  // OFFLINE_API_KEY, "base_url": the model URL}}; otherwise the id that model_id() gives and no
  // configuration, so the agent takes the key from the provider's variable as it always does.
  InvokerModel invoker(std::string_view program_model) const;

  // A ChatOpenAI's settings for the program's model (an "openai/" id: "openai/gpt-4.1" is the model
  // "gpt-4.1"): offline that name at the model URL with OFFLINE_API_KEY; otherwise the id that
  // model_id() gives, which must be an "openai/" or "openai-compatible/" one (ValueError for
  // another), with the key of its provider's variable. Hyperparameters are the caller's.
  ornil_inference::ChatOpenAISettings chat_openai(std::string_view program_model) const;

  // The model of an agent-kit agent (GoogleADKAgentOptions::model) for the program's kit model
  // ("gemini-2.0-flash"), with the kit's credentials aimed at it (adk::ModelRegistry, for every
  // kit agent of the process): offline the program's model, at the model URL with OFFLINE_API_KEY;
  // otherwise the one model_id() gives, a Google model's key from GOOGLE_API_KEY and another's
  // from its provider's variable.
  std::string kit_model(std::string_view program_model) const;
  // require_keys for the kit's models: unless offline, GOOGLE_API_KEY set for a Google model (a
  // bare name is one), the provider's variable for another. ValueError "no key for model
  // 'google/gemini-2.0-flash': set GOOGLE_API_KEY".
  void require_kit_keys(const std::vector<std::string>& program_models) const;

 private:
  std::string model_url_;
  std::string model_;  // empty: each model is the program's own
};

}  // namespace ornil_agents::examples::common
