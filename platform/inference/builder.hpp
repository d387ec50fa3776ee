// Builds the invoker for a model named by text ("openai/gpt-4o-mini", see README.md) or by ModelId.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/retry.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference {

// An AWS key pair (with a session token for temporary credentials) and the region it signs for.
struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty: none
  std::string region;
};

// What every back end is built from.
struct InvokerSettings {
  ModelId model_id;
  std::string api_key{};  // empty: none (local servers need none)
  // Where requests go: the credentials' "base_url" when given (the endpoint named together with the
  // key), otherwise the model's own: the model id's, Bedrock's of the region, Vertex AI's of the
  // location.
  std::string base_url{};
  std::string api_version{};  // Azure OpenAI's API version from the credentials; empty: none given
  AwsCredentials aws{};       // Bedrock's
  // Vertex AI's: a service-account file (read and checked when the invoker is built) and the
  // location; empty: Google's key-based API.
  std::string credentials_file{};
  std::string location{};
  ornil::rt::Map default_hyperparameters{};
  std::shared_ptr<const ornil_core::RetryConfig> retry_config;  // never null
  bool output_analytics = true;                                 // report token usage
  // The most an answer may hold, whole or streamed (its text, tool calls and arguments), and the
  // most its stream may send in all, every event counted whatever it adds: the HTTP client's bound
  // of a reply body. Past it the call fails with a ModelError saying so.
  std::size_t max_answer_size = ornil::rt::kDefaultMaxBodySize;
};

// `model_id`: a text (parsed with ModelId::from_string) or a ModelId object.
// `credentials`: none, a text (the API key) or a map with "api_key", and optionally "base_url" (an
// absolute http(s) URL sent to in place of the model's own) and "api_version" (azure-openai only).
// Bedrock takes "access_key_id" and "secret_access_key" (both required), "session_token" and
// "region" (else AWS_REGION, else "us-east-1") instead of a key. Google takes "credentials_file",
// the path of a service-account file, for Vertex AI, with "location" (else GOOGLE_CLOUD_LOCATION,
// else "us-central1"); without it, its key. Credentials left out come from the provider's own
// variables (key_variables). Any other entry that is set, or an entry of another provider, is
// refused.
// `config`: the invoker configuration. Entries read: "tools" (a list of ornil::lc::BaseTool objects, set at
// once), "default_hyperparameters" (a map), "retry_config" (a RetryConfig object or a map of its
// settings; the shared default when absent or none), "output_analytics" (bool), "max_answer_size"
// (InvokerSettings::max_answer_size, a positive number of bytes; rt::kDefaultMaxBodySize, 64 MiB,
// when absent or none). Other entries are accepted and ignored.
// Raises ValueError for a bad model id; a ValidationError (a ValueError) naming every bad entry of the
// credentials or the configuration.
LMInvokerPtr build_lm_invoker(const ornil::rt::Value& model_id, const ornil::rt::Value& credentials = {},
                              const ornil::rt::Map& config = {});

// The environment variables build_lm_invoker reads a provider's credentials from when the caller
// gives none: GOOGLE_API_KEY (without a service-account file either), Bedrock's key pair
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN when set), DEEPSEEK_API_KEY,
// GROQ_DEEPSEEK_API_KEY, DEEPINFRA_API_KEY and TOGETHER_API_KEY. None for OpenAI, Azure OpenAI,
// OpenAI-compatible servers and Anthropic: their key is the caller's to give (the agents find it
// with their credential lookup).
std::vector<std::string_view> key_variables(ModelProvider provider);

// The back ends, one per wire protocol.
// OpenAI chat completions: OpenAI, Azure OpenAI, OpenAI-compatible servers, DeepSeek, Groq,
// DeepInfra and Together.
LMInvokerPtr make_openai_invoker(InvokerSettings settings);
// Anthropic messages.
LMInvokerPtr make_anthropic_invoker(InvokerSettings settings);
// Google generative-language generateContent / streamGenerateContent, with a key or on Vertex AI.
LMInvokerPtr make_google_invoker(InvokerSettings settings);
// AWS Bedrock's Converse API, signed with Signature V4.
LMInvokerPtr make_bedrock_invoker(InvokerSettings settings);

}  // namespace ornil_inference
