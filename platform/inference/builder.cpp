/*
 * Turns a model id, credentials and a configuration map into an invoker for the model's provider.
 * build_lm_invoker fills one InvokerSettings in steps whose order matters: the model id first,
 * because credentials are checked against its provider; then the credentials, which settle the
 * region or location; then the base URL, which may be built from these. The configuration follows,
 * and only then does a switch on the provider pick the back end, so a refused entry throws before
 * an invoker exists.
 */
#include "platform/inference/builder.hpp"

#include <stdlib.h>

#include <cstdint>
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

// An absent entry passes; only one that is present but empty is refused. Otherwise an empty
// "access_key_id" would count as given and keep read_own_variables from looking up the key pair.
void check_not_empty(const std::optional<std::string>& text) {
  if (text && text->empty()) throw rt::ValueError("must not be empty");
}

// A region or location becomes part of a host name: letters, digits and hyphens only.
void check_host_label(const std::optional<std::string>& label) {
  if (!label) return;
  if (label->empty()) throw rt::ValueError("must not be empty");
  // Refusing '.', '/', ':' and '@' among others keeps the value inside its one label, so it cannot
  // change which host the request goes to.
  for (char c : *label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      throw rt::ValueError("must hold lower-case letters, digits and '-' only");
}

// The map form of the credentials. Entries that are none count as absent; any other entry is refused.
struct Credentials : rt::Record<Credentials> {
  // Empty is accepted here and still counts as given: {"api_key": ""} leaves the key empty even
  // when the provider's variable is set.
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;       // an absolute http(s) URL sent to in place of the model's own
  std::optional<std::string> api_version;    // Azure OpenAI's
  std::optional<std::string> access_key_id;  // Bedrock's
  std::optional<std::string> secret_access_key;  // Bedrock's
  std::optional<std::string> session_token;      // Bedrock's, for temporary credentials
  std::optional<std::string> region;             // Bedrock's
  std::optional<std::string> credentials_file;   // Google's (Vertex AI): a service-account file
  std::optional<std::string> location;           // Google's (Vertex AI)
  // A misspelt entry such as "api_keys" fails at once instead of silently leaving the key unset.
  static constexpr auto extra_policy = rt::ExtraPolicy::Forbid;
  static void describe(rt::FieldTable& f) {
    f.field("api_key", &Credentials::api_key);
    f.field("base_url", &Credentials::base_url).check([](const std::optional<std::string>& url) {
      // The parsed result is dropped: the call is made for its exception, and the text is kept as
      // given.
      if (url) rt::parse_http_url(*url);  // ValueError for anything but an absolute http(s) URL
    });
    f.field("api_version", &Credentials::api_version).check(check_not_empty);
    f.field("access_key_id", &Credentials::access_key_id).check(check_not_empty);
    f.field("secret_access_key", &Credentials::secret_access_key).check(check_not_empty);
    // Needs no check: an empty token ends as the same "" that stands for none. Being set, it also
    // keeps AWS_SESSION_TOKEN from being read.
    f.field("session_token", &Credentials::session_token);
    f.field("region", &Credentials::region).check(check_host_label);
    f.field("credentials_file", &Credentials::credentials_file).check(check_not_empty);
    f.field("location", &Credentials::location).check(check_host_label);
  }
};

// A variable set to the empty text counts as unset, so AWS_REGION="" still leads to the default
// region. The value is copied, so later changes to the environment do not reach it.
std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Credentials the caller left out, from the provider's own variables.
void read_own_variables(ModelProvider provider, Credentials& given) {
  const std::vector<std::string_view> variables = key_variables(provider);
  // Without this return, the indexing below would read past the end for providers that have no
  // variables.
  if (variables.empty()) return;
  // getenv needs a terminated string, which a string_view does not promise, hence the copy into a
  // std::string.
  const auto read = [](std::string_view name) { return env(std::string(name).c_str()); };
  if (provider == ModelProvider::BEDROCK) {
    // Either half from the caller stops the lookup, so a given id is never paired with the
    // environment's secret. read_aws_credentials then reports the half that is missing.
    if (given.access_key_id || given.secret_access_key) return;
    given.access_key_id = read(variables[0]);
    given.secret_access_key = read(variables[1]);
    // Reached only when the key pair came from the environment too: a session token belongs to the
    // pair it was issued with.
    if (!given.session_token) given.session_token = env("AWS_SESSION_TOKEN");
  } else if (!given.api_key && !given.credentials_file) {
    // A given credentials_file also prevents this, so a GOOGLE_API_KEY in the environment does not
    // trip the either-or check in read_credentials.
    given.api_key = read(variables[0]);
  }
}

// An entry that belongs to another provider's credentials is refused, naming whose it is.
void check_owner(bool given, std::string_view entry, ModelProvider owner, const ModelId& model) {
  if (given && model.provider() != owner)
    throw rt::ValueError("credentials: '" + std::string(entry) + "' is used by " +
                         std::string(rt::to_string(owner)) + " models only");
}

// Bedrock: a key pair, never an API key.
void read_aws_credentials(const Credentials& given, InvokerSettings& settings) {
  // Such a key can only be the caller's, since read_own_variables fills just the key pair and
  // token for Bedrock.
  if (given.api_key)
    throw rt::ValueError(
        "credentials: bedrock models take 'access_key_id' and 'secret_access_key', not an 'api_key'");
  // Runs after the environment lookup and throws for the first half still absent, which is what
  // allows both to be dereferenced below.
  for (auto [entry, value] :
       {std::pair<const char*, const std::optional<std::string>*>{"access_key_id", &given.access_key_id},
        {"secret_access_key", &given.secret_access_key}})
    if (!*value)
      throw rt::ValueError(std::string("credentials: '") + entry + "' is required for bedrock models");
  std::optional<std::string> region = given.region ? given.region : env("AWS_REGION");
  // Checked again because a region from the environment has not passed through the record's field
  // check.
  check_host_label(region);
  settings.aws = AwsCredentials{*given.access_key_id, *given.secret_access_key,
                                given.session_token.value_or(""), region.value_or("us-east-1")};
}

// The entries of the invoker configuration that the builder reads; the others are the caller's.
struct InvokerConfig : rt::Record<InvokerConfig> {
  std::vector<std::shared_ptr<lc::BaseTool>> tools;
  rt::Map default_hyperparameters;
  std::shared_ptr<ornil_core::RetryConfig> retry_config;  // none: the shared default
  bool output_analytics = true;
  int64_t max_answer_size = static_cast<int64_t>(rt::kDefaultMaxBodySize);  // InvokerSettings'
  static constexpr auto extra_policy = rt::ExtraPolicy::Ignore;
  static void describe(rt::FieldTable& f) {
    f.field("tools", &InvokerConfig::tools);
    f.field("default_hyperparameters", &InvokerConfig::default_hyperparameters);
    f.field("retry_config", &InvokerConfig::retry_config);
    f.field("output_analytics", &InvokerConfig::output_analytics);
    // The size is signed so that a negative number is caught here; cast to std::size_t in
    // build_lm_invoker, -1 would become the largest possible limit.
    f.field("max_answer_size", &InvokerConfig::max_answer_size).check([](int64_t bytes) {
      if (bytes < 1) throw rt::ValueError("max_answer_size must be a positive number of bytes");
    });
  }
};

// Entries given as none stand for the defaults.
rt::Map without_nones(const rt::Map& map) {
  // Dropping the entry lets the record's member default stand, so {"max_answer_size": none} gives
  // the default size. It also means an unknown credentials entry passes when its value is none.
  // Only the top level is filtered.
  rt::Map set;
  for (const auto& [key, value] : map)
    if (!value.is_null()) set.set(key, value);
  return set;
}

// One rule for every back end: the key, the endpoint it goes to, and each provider's own entries.
void read_credentials(const rt::Value& credentials, InvokerSettings& settings) {
  const ModelId& model = settings.model_id;
  Credentials given;
  if (credentials.is_text()) {
    // A plain text is the key for whichever provider the model has; for Bedrock it is refused
    // later, in read_aws_credentials.
    given.api_key = credentials.as_text();
  } else if (credentials.is_map()) {
    given = Credentials::model_validate(without_nones(credentials.as_map()));
  } else if (!credentials.is_null()) {
    throw rt::ValueError("credentials must be a text or a map, not " + credentials.type_name());
  }
  // The ownership checks come before the environment lookup, so they judge only what the caller
  // passed.
  check_owner(given.api_version.has_value(), "api_version", ModelProvider::AZURE_OPENAI, model);
  for (auto [entry, set] : {std::pair{"access_key_id", given.access_key_id.has_value()},
                            {"secret_access_key", given.secret_access_key.has_value()},
                            {"session_token", given.session_token.has_value()},
                            {"region", given.region.has_value()}})
    check_owner(set, entry, ModelProvider::BEDROCK, model);
  check_owner(given.credentials_file.has_value(), "credentials_file", ModelProvider::GOOGLE, model);
  check_owner(given.location.has_value(), "location", ModelProvider::GOOGLE, model);
  if (given.location && !given.credentials_file)
    throw rt::ValueError("credentials: 'location' is used with a 'credentials_file' (Vertex AI) only");
  // Must precede the copies into settings below, which turn whatever is still absent into empty
  // text.
  read_own_variables(model.provider(), given);

  settings.api_key = given.api_key.value_or("");
  settings.base_url = given.base_url.value_or("");
  settings.api_version = given.api_version.value_or("");
  if (model.provider() == ModelProvider::BEDROCK) read_aws_credentials(given, settings);
  if (given.credentials_file) {
    if (given.api_key) throw rt::ValueError("credentials: give either an 'api_key' or a 'credentials_file'");
    std::optional<std::string> location = given.location ? given.location : env("GOOGLE_CLOUD_LOCATION");
    // As with Bedrock's region, a location taken from the environment has not been checked yet.
    check_host_label(location);
    settings.credentials_file = *given.credentials_file;
    settings.location = location.value_or("us-central1");
  }
}

// Where requests go when the credentials name no base URL.
std::string own_base_url(const InvokerSettings& settings) {
  switch (settings.model_id.provider()) {
    case ModelProvider::BEDROCK: return "https://bedrock-runtime." + settings.aws.region + ".amazonaws.com";
    case ModelProvider::GOOGLE:
      // A non-empty file path is what marks Vertex AI; with a key, Google models use the model
      // id's own address.
      if (!settings.credentials_file.empty())
        return "https://" + settings.location + "-aiplatform.googleapis.com";
      return settings.model_id.path();
    default: return settings.model_id.path();
  }
}

}  // namespace

// The order within a list matters: read_own_variables takes Bedrock's id from index 0 and its
// secret from index 1. The views point at string literals, so they stay valid after the return.
std::vector<std::string_view> key_variables(ModelProvider provider) {
  switch (provider) {
    case ModelProvider::GOOGLE: return {"GOOGLE_API_KEY"};
    case ModelProvider::BEDROCK: return {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"};
    // The variables the agents' credential lookup reads for these providers' hosts.
    case ModelProvider::DEEPSEEK: return {"DEEPSEEK_API_KEY"};
    case ModelProvider::GROQ: return {"GROQ_DEEPSEEK_API_KEY"};
    case ModelProvider::DEEPINFRA: return {"DEEPINFRA_API_KEY"};
    case ModelProvider::TOGETHER: return {"TOGETHER_API_KEY"};
    case ModelProvider::OPENAI:
    case ModelProvider::AZURE_OPENAI:
    case ModelProvider::OPENAI_COMPATIBLE:
    case ModelProvider::ANTHROPIC: return {};
  }
  return {};
}

LMInvokerPtr build_lm_invoker(const rt::Value& model_id, const rt::Value& credentials,
                              const rt::Map& config) {
  // The shared retry default is set from the start, and line by line only a configured one
  // replaces it, which keeps the pointer from being null.
  InvokerSettings settings{.model_id = read_model_id(model_id),
                           .retry_config = ornil_core::default_retry_config()};
  read_credentials(credentials, settings);
  if (settings.base_url.empty()) settings.base_url = own_base_url(settings);
  InvokerConfig read = InvokerConfig::model_validate(without_nones(config));
  if (read.retry_config) settings.retry_config = std::move(read.retry_config);
  settings.default_hyperparameters = std::move(read.default_hyperparameters);
  settings.output_analytics = read.output_analytics;
  settings.max_answer_size = static_cast<std::size_t>(read.max_answer_size);

  LMInvokerPtr invoker;
  switch (settings.model_id.provider()) {
    case ModelProvider::ANTHROPIC: invoker = make_anthropic_invoker(std::move(settings)); break;
    case ModelProvider::GOOGLE: invoker = make_google_invoker(std::move(settings)); break;
    case ModelProvider::BEDROCK: invoker = make_bedrock_invoker(std::move(settings)); break;
    default: invoker = make_openai_invoker(std::move(settings)); break;
  }
  // The tools are still in the validated configuration, not in the settings, which have been moved
  // into the back end by now.
  if (!read.tools.empty()) invoker->set_tools(read.tools);
  return invoker;
}

}  // namespace ornil_inference
