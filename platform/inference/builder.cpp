#include "platform/inference/builder.hpp"

#include <optional>
#include <string>
#include <vector>

#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

ModelId read_model_id(const rt::Value& model_id) {
  if (model_id.is_text()) return ModelId::from_string(model_id.as_text());
  if (auto id = model_id.object_as<ModelId>()) return *id;
  throw rt::ValueError("model_id must be a text or a ModelId, not " + model_id.type_name());
}

// The map form of the credentials. Entries that are none count as absent; any other entry is refused.
struct Credentials : rt::Record<Credentials> {
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;     // an absolute http(s) URL sent to in place of the model id's own
  std::optional<std::string> api_version;  // Azure OpenAI's
  static constexpr auto extra_policy = rt::ExtraPolicy::Forbid;
  static void describe(rt::FieldTable& f) {
    f.field("api_key", &Credentials::api_key);
    f.field("base_url", &Credentials::base_url).check([](const std::optional<std::string>& url) {
      if (url) rt::parse_http_url(*url);  // ValueError for anything but an absolute http(s) URL
    });
    f.field("api_version", &Credentials::api_version).check([](const std::optional<std::string>& version) {
      if (version && version->empty()) throw rt::ValueError("must not be empty");
    });
  }
};

// The entries of the invoker configuration that the builder reads; the others are the caller's.
struct InvokerConfig : rt::Record<InvokerConfig> {
  std::vector<std::shared_ptr<lc::BaseTool>> tools;
  rt::Map default_hyperparameters;
  std::shared_ptr<ornil_core::RetryConfig> retry_config;  // none: the shared default
  bool output_analytics = true;
  static constexpr auto extra_policy = rt::ExtraPolicy::Ignore;
  static void describe(rt::FieldTable& f) {
    f.field("tools", &InvokerConfig::tools);
    f.field("default_hyperparameters", &InvokerConfig::default_hyperparameters);
    f.field("retry_config", &InvokerConfig::retry_config);
    f.field("output_analytics", &InvokerConfig::output_analytics);
  }
};

// Entries given as none stand for the defaults.
rt::Map without_nones(const rt::Map& map) {
  rt::Map set;
  for (const auto& [key, value] : map)
    if (!value.is_null()) set.set(key, value);
  return set;
}

// One rule for every back end: the key, the endpoint it goes to, and Azure's API version.
void read_credentials(const rt::Value& credentials, InvokerSettings& settings) {
  if (credentials.is_null()) return;
  if (credentials.is_text()) {
    settings.api_key = credentials.as_text();
    return;
  }
  if (!credentials.is_map())
    throw rt::ValueError("credentials must be a text or a map, not " + credentials.type_name());
  Credentials given = Credentials::model_validate(without_nones(credentials.as_map()));
  settings.api_key = given.api_key.value_or("");
  settings.base_url = given.base_url.value_or("");
  settings.api_version = given.api_version.value_or("");
  if (given.api_version && settings.model_id.provider() != ModelProvider::AZURE_OPENAI)
    throw rt::ValueError("credentials: 'api_version' is used by azure-openai models only");
}

}  // namespace

LMInvokerPtr build_lm_invoker(const rt::Value& model_id, const rt::Value& credentials,
                              const rt::Map& config) {
  InvokerSettings settings{read_model_id(model_id), {}, {}, {}, {}, ornil_core::default_retry_config(), true};
  read_credentials(credentials, settings);
  if (settings.base_url.empty()) settings.base_url = settings.model_id.path();
  InvokerConfig read = InvokerConfig::model_validate(without_nones(config));
  if (read.retry_config) settings.retry_config = std::move(read.retry_config);
  settings.default_hyperparameters = std::move(read.default_hyperparameters);
  settings.output_analytics = read.output_analytics;

  LMInvokerPtr invoker;
  switch (settings.model_id.provider()) {
    case ModelProvider::ANTHROPIC: invoker = make_anthropic_invoker(std::move(settings)); break;
    case ModelProvider::GOOGLE: invoker = make_google_invoker(std::move(settings)); break;
    default: invoker = make_openai_invoker(std::move(settings)); break;
  }
  if (!read.tools.empty()) invoker->set_tools(read.tools);
  return invoker;
}

}  // namespace ornil_inference
