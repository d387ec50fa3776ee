// How an LlmAgent's model text becomes a model invoker of the model library.
//
// A bare name ("gemini-2.0-flash") is a Google model ("google/gemini-2.0-flash"); a text holding
// "/" is a model id as the model library reads it ("openai/gpt-4o-mini"). Credentials, in this
// order: the ones set here (for every model; tests point them at a local fake server with
// {"api_key": K, "base_url": URL}), for a Google model the GOOGLE_API_KEY variable, else the
// lookup set here (an application's credential store), else none. The invokers are built with the
// configuration set here (retry settings, say; build_lm_invoker's), none by default.
#pragma once

#include <functional>
#include <string>

#include "platform/inference/lm_invoker.hpp"
#include "runtime/value/value.hpp"

namespace ornil::adk {

// The variable a Google model's key is read from when no credentials are set.
inline constexpr const char* GOOGLE_API_KEY_VARIABLE = "GOOGLE_API_KEY";

class ModelRegistry {
 public:
  // Given the model id text, the credentials for it (none when it has none).
  using CredentialLookup = std::function<rt::Value(const std::string& model_id)>;

  // A text key or a credentials map as build_lm_invoker takes them; none clears them.
  static void set_credentials(rt::Value credentials);
  static void set_credential_lookup(CredentialLookup lookup);
  static void set_invoker_config(rt::Map config);

  // "google/<name>" for a bare name, the text itself otherwise.
  static std::string model_id(const std::string& model);
  // A new invoker for the model, built with the configuration set here and `config`'s entries laid
  // over it (an agent's own, say "max_answer_size"). ValueError for an empty or malformed model id,
  // build_lm_invoker's for a configuration it refuses.
  static ornil_inference::LMInvokerPtr resolve(const std::string& model, const rt::Map& config = {});
};

}  // namespace ornil::adk
