/*
 * Turns a model name into an invoker, using process-wide settings guarded by one mutex. resolve
 * normalises the name, merges the configuration and picks credentials. Settings are copied out
 * under the lock, so a later change affects later resolutions, not invokers already built.
 */
#include "platform/adk/model_registry.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/inference/builder.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::adk {

namespace {

// Set by applications and tests while runs on other threads may resolve models.
struct Settings {
  std::mutex mutex;
  rt::Value credentials;
  ModelRegistry::CredentialLookup lookup;
  rt::Map invoker_config;
};

Settings& settings() {
  static Settings instance;
  return instance;
}

rt::Value credentials_for(const std::string& id) {
  ModelRegistry::CredentialLookup lookup;
  {
    // The lock ends with this block, before lookup is called: the mutex is not recursive, so a
    // lookup that called a setter would otherwise deadlock.
    std::lock_guard lock(settings().mutex);
    // Explicit credentials win for every model; next come the environment variable for google/
    // ids, then the lookup, and last null.
    if (!settings().credentials.is_null()) return settings().credentials;
    lookup = settings().lookup;
  }
  // A variable that is set but empty counts as unset.
  if (id.starts_with("google/"))
    if (const char* key = std::getenv(GOOGLE_API_KEY_VARIABLE); key && *key) return rt::Value(key);
  return lookup ? lookup(id) : rt::Value();
}

}  // namespace

void ModelRegistry::set_credentials(rt::Value credentials) {
  std::lock_guard lock(settings().mutex);
  settings().credentials = std::move(credentials);
}

void ModelRegistry::set_credential_lookup(CredentialLookup lookup) {
  std::lock_guard lock(settings().mutex);
  settings().lookup = std::move(lookup);
}

std::string ModelRegistry::model_id(const std::string& model) {
  if (model.empty()) throw rt::ValueError("A model is required");
  // "gemini-2.0-flash" becomes "google/gemini-2.0-flash"; a name with a slash is kept.
  return model.find('/') == std::string::npos ? "google/" + model : model;
}

void ModelRegistry::set_invoker_config(rt::Map config) {
  std::lock_guard lock(settings().mutex);
  settings().invoker_config = std::move(config);
}

ornil_inference::LMInvokerPtr ModelRegistry::resolve(const std::string& model, const rt::Map& config) {
  const std::string id = model_id(model);
  rt::Map merged;
  {
    std::lock_guard lock(settings().mutex);
    merged = settings().invoker_config;
  }
  // The caller's entries go in last, so they override shared ones of the same key.
  for (const auto& [key, value] : config) merged.set(key, value);
  return ornil_inference::build_lm_invoker(rt::Value(id), credentials_for(id), merged);
}

}  // namespace ornil::adk
