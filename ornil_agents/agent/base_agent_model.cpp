// The model argument turned into a model invoker (or kept as the agent's model), and the provider
// it comes from.
#include <exception>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "platform/chat/chat_model.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
using ornil_inference::ModelId;
using schema::AgentConfig;
using schema::BaseAgentConfig;
using schema::CredentialType;

// Turns an agent's model argument into a model invoker, or keeps it as the agent's model, and
// derives a provider name from a model. _process_model_parameter sorts the argument by type; for
// text or a ModelId it has _setup_lm_invoker_param collect the model id, credentials and option
// map, and passes these to build_lm_invoker. The option map is the one from
// _update_config_with_tools with one default added. The provider detection stands apart and looks
// only at the text or the class name.
rt::Map BaseAgent::_finalize_lm_invoker_config(const rt::ListPtr& tools, const BaseAgentConfig* config) {
  rt::Map out = _update_config_with_tools(tools, config);
  // Set only when the key is missing, so a value from the configuration stands, even false.
  if (!out.contains(OUTPUT_ANALYTICS_KEY)) out.set(std::string(OUTPUT_ANALYTICS_KEY), true);
  return out;
}

// Credentials are settled in three steps: those configured for a custom provider, then
// _get_credentials if they are still null, then the file check. Text that names an existing path
// becomes {"credentials_file": path}, but only while it is the value in use; credentials found
// elsewhere are left alone.
BaseAgent::LMInvokerParams BaseAgent::_setup_lm_invoker_param(const rt::Value& model,
                                                              const rt::ListPtr& tools,
                                                              const BaseAgentConfig* config) {
  // The model itself is the starting id, so a ModelId, or text without a custom prefix, passes
  // through unchanged.
  LMInvokerParams params{model, rt::Value(), {}};
  if (model.is_text()) {
    const std::string& name = model.as_text();
    for (const auto& [prefix, provider] : CUSTOM_PROVIDERS) {
      // The first matching prefix ends the search through the break below, so the order of
      // CUSTOM_PROVIDERS matters if one prefix begins another.
      if (!name.starts_with(prefix)) continue;
      const auto* agent_config = dynamic_cast<const AgentConfig*>(config);
      // A base URL in the name may carry user info: errors show the name as logs show URLs.
      const std::string shown = rt::url_for_logs(name);
      if (!agent_config) throw rt::ValueError("AgentConfig is required for model '" + shown + "'");
      // A name that parses by itself is used as it is, and lm_base_url is not read. Otherwise the
      // id is put together from the table's provider, the name without its prefix and lm_base_url:
      // the prefix followed by "m1" gives the model name "m1".
      try {
        params.model_id = rt::Value(std::make_shared<ModelId>(ModelId::from_string(name)));
      } catch (const rt::ValueError&) {
        // Captured inside the handler so that the new error can carry the parse error as its
        // cause.
        const std::exception_ptr unparsable = std::current_exception();
        if (!agent_config->lm_base_url || agent_config->lm_base_url->empty())
          throw rt::ValueError("lm_base_url in AgentConfig is required for model '" + shown + "'",
                               unparsable);
        params.model_id = rt::Value(
            std::make_shared<ModelId>(provider, name.substr(prefix.size()), *agent_config->lm_base_url));
      }
      // Only what the configuration says: empty credentials go to the endpoint as they are.
      params.credentials = _extract_credentials_from_config(config).second;
      break;
    }
  }
  // Tests for null, not for emptiness: an empty key configured for a custom provider stays, while
  // a missing one is looked up.
  if (params.credentials.is_null()) params.credentials = _get_credentials(params.model_id, config);
  // A credentials file reaches the model library as a file, not as a key.
  if (std::optional<rt::Value> given = config ? config->get("lm_credentials") : std::nullopt;
      given && given->is_text() && params.credentials == *given &&
      _auto_detect_credential_type(*given).first == CredentialType::FILE)
    params.credentials = rt::make_map({{"credentials_file", *given}});
  params.config = _finalize_lm_invoker_config(tools, config);
  return params;
}

// At most one half of the pair is set: the invoker when one was given or built, or the model value
// when the agent keeps it. Both are null when no model was given.
std::pair<ornil_inference::LMInvokerPtr, rt::Value> BaseAgent::_process_model_parameter(
    const std::string& agent_name, const rt::Value& model, const rt::ListPtr& tools,
    const BaseAgentConfig* config) {
  auto& log = detail::base_agent_logger();
  const std::string agent = "Agent '" + agent_name + "': ";
  if (auto invoker = model.object_as<ornil_inference::BaseLMInvoker>()) {
    log.debug(agent + "Using provided LM Invoker: " + invoker->type_name());
    return {invoker, rt::Value()};
  }
  if (model.is_text() || model.object_as<ModelId>()) {
    const std::string shown = rt::url_for_logs(model.str());  // a base URL without its user info
    log.info(agent + "Building LM Invoker from model identifier: " + shown);
    // Covers the set-up as well as the build, so a ValueError about a missing AgentConfig or base
    // URL also reaches the caller as a RuntimeError, with the original as its cause.
    try {
      LMInvokerParams params = _setup_lm_invoker_param(model, tools, config);
      return {ornil_inference::build_lm_invoker(params.model_id, params.credentials, params.config),
              rt::Value()};
    } catch (...) {
      const std::exception_ptr error = rt::current_ordinary_error();
      const std::string text = rt::error_text(error);
      log.error(agent + "Failed to build LM Invoker from " + shown + ": " + text);
      throw rt::RuntimeError("Failed to build LM Invoker from model '" + shown + "': " + text, error);
    }
  }
  // Returns the same pair as the last case; only the log line differs.
  if (auto chat_model = model.object_as<ornil::lc::BaseChatModel>()) {
    log.debug(agent + "Using provided LangChain model: " + chat_model->type_name());
    return {nullptr, model};
  }
  if (model.is_null()) {
    log.debug(agent + "No model provided");
    return {nullptr, rt::Value()};
  }
  log.debug(agent + "Using provided model of type: <class '" + model.type_name() + "'>");
  return {nullptr, model};
}

std::string BaseAgent::_detect_provider_from_model(const rt::Value& model) {
  if (model.is_text()) return _detect_provider_from_string(model.as_text());
  return _detect_provider_from_class(model.type_name());
}

// The prefix test ignores case, but the result is cut from the original text: "Gemini-x" gives
// "google", "Abc/x" gives "Abc", and a name without a slash is returned whole.
std::string BaseAgent::_detect_provider_from_string(std::string_view model_str) {
  const std::string lower = rt::unicode::to_lower(model_str);
  if (lower.starts_with("gemini") || lower.starts_with("google")) return "google";
  if (const std::size_t slash = model_str.find('/'); slash != std::string_view::npos)
    return std::string(model_str.substr(0, slash));
  return std::string(model_str);
}

std::string BaseAgent::_detect_provider_from_class(std::string_view class_name) {
  const std::string lower = rt::unicode::to_lower(class_name);
  // A keyword may stand anywhere in the lowercased class name, and the first one found wins, so
  // table order decides between several matches. A keyword with capitals would not match.
  for (const auto& [keyword, provider] : PROVIDER_MAPPINGS)
    if (lower.find(keyword) != std::string::npos) return std::string(provider);
  return "unknown";
}

}  // namespace ornil_agents::agent
