#include "platform/inference/builder.hpp"

#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

ModelId read_model_id(const rt::Value& model_id) {
  if (model_id.is_text()) return ModelId::from_string(model_id.as_text());
  if (auto id = model_id.object_as<ModelId>()) return *id;
  throw rt::ValueError("model_id must be a text or a ModelId, not " + model_id.type_name());
}

std::string credential_text(const rt::Value& value, std::string_view key) {
  if (!value.is_text()) throw rt::ValueError("credentials: '" + std::string(key) + "' must be a text");
  return value.as_text();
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
  for (const auto& [key, value] : credentials.as_map()) {
    if (value.is_null()) continue;
    if (key == "api_key") {
      settings.api_key = credential_text(value, key);
    } else if (key == "base_url") {
      settings.base_url = credential_text(value, key);
      rt::parse_http_url(settings.base_url);  // ValueError for anything but an absolute http(s) URL
    } else if (key == "api_version") {
      settings.api_version = credential_text(value, key);
      if (settings.api_version.empty())
        throw rt::ValueError("credentials: 'api_version' must be a non-empty text");
      if (settings.model_id.provider() != ModelProvider::AZURE_OPENAI)
        throw rt::ValueError("credentials: 'api_version' is used by azure-openai models only");
    } else {
      throw rt::ValueError("credentials: '" + key +
                           "' is not used (the back ends take 'api_key', 'base_url' and 'api_version')");
    }
  }
}

std::shared_ptr<const ornil_core::RetryConfig> read_retry_config(const rt::Value& value) {
  if (value.is_null()) return ornil_core::default_retry_config();
  if (auto record = value.object_as<ornil_core::RetryConfig>()) return record;
  if (value.is_map())
    return std::make_shared<ornil_core::RetryConfig>(ornil_core::RetryConfig::model_validate(value.as_map()));
  throw rt::ValueError("retry_config must be a RetryConfig or a map, not " + value.type_name());
}

std::vector<std::shared_ptr<lc::BaseTool>> read_tools(const rt::Value& value) {
  std::vector<std::shared_ptr<lc::BaseTool>> tools;
  if (value.is_null()) return tools;
  if (!value.is_list()) throw rt::ValueError("tools must be a list of tools, not " + value.type_name());
  for (const rt::Value& item : value.as_list()) {
    auto tool = item.object_as<lc::BaseTool>();
    if (!tool) throw rt::ValueError("tools: " + item.type_name() + " is not a tool");
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace

LMInvokerPtr build_lm_invoker(const rt::Value& model_id, const rt::Value& credentials,
                              const rt::Map& config) {
  InvokerSettings settings{read_model_id(model_id), {}, {}, {}, {}, ornil_core::default_retry_config(), true};
  read_credentials(credentials, settings);
  if (settings.base_url.empty()) settings.base_url = settings.model_id.path();
  settings.retry_config = read_retry_config(config.get("retry_config"));
  const rt::Value hyperparameters = config.get("default_hyperparameters");
  if (hyperparameters.is_map()) {
    settings.default_hyperparameters = hyperparameters.as_map();
  } else if (!hyperparameters.is_null()) {
    throw rt::ValueError("default_hyperparameters must be a map, not " + hyperparameters.type_name());
  }
  if (const rt::Value* analytics = config.find("output_analytics"); analytics && !analytics->is_null())
    settings.output_analytics = analytics->truthy();
  const auto tools = read_tools(config.get("tools"));

  LMInvokerPtr invoker;
  switch (settings.model_id.provider()) {
    case ModelProvider::ANTHROPIC: invoker = make_anthropic_invoker(std::move(settings)); break;
    case ModelProvider::GOOGLE: invoker = make_google_invoker(std::move(settings)); break;
    default: invoker = make_openai_invoker(std::move(settings)); break;
  }
  if (!tools.empty()) invoker->set_tools(tools);
  return invoker;
}

}  // namespace ornil_inference
