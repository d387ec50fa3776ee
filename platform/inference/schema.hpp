// Model identifiers: which provider serves a model, under what name, at which base URL.
//
// Text form (see README.md): "<provider>/<model name>", and for the providers without a fixed host
// "<provider>/<model name>@<base URL>":
//   "openai/gpt-4o-mini"
//   "anthropic/claude-3-5-sonnet-latest"
//   "openai-compatible/llama3.1:8b@http://127.0.0.1:11434/v1"
//   "azure-openai/my-deployment@https://example.openai.azure.com"
//   "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0"   (its host is the region's)
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference {

// clang-format off
ORNIL_STRING_ENUM(ModelProvider,
                  (OPENAI, "openai"),
                  (AZURE_OPENAI, "azure-openai"),
                  (OPENAI_COMPATIBLE, "openai-compatible"),
                  (ANTHROPIC, "anthropic"),
                  (GOOGLE, "google"),
                  (BEDROCK, "bedrock"),
                  (DEEPSEEK, "deepseek"),
                  (GROQ, "groq"),
                  (DEEPINFRA, "deepinfra"),
                  (TOGETHER, "together"));
// clang-format on

// True for the providers whose endpoint the caller names (OPENAI_COMPATIBLE, AZURE_OPENAI).
bool needs_base_url(ModelProvider provider) noexcept;
// The fixed base URL of a hosted provider; empty for those that need one given and for Bedrock,
// whose host is its region's.
std::string_view default_base_url(ModelProvider provider) noexcept;

// An ornil::rt::Object, so a Value can carry it wherever a model is accepted.
class ModelId : public ornil::rt::Object {
 public:
  // `path` is the base URL. It is required (http or https, with a host) for the providers that
  // need one, and for the others must be empty or their own base URL, which it defaults to.
  // Raises ValueError for an empty name or a bad path.
  ModelId(ModelProvider provider, std::string name, std::string path = {});

  // Parses the text form; ValueError "Invalid model id '<text>': <reason>" for anything else.
  static ModelId from_string(std::string_view text);

  ModelProvider provider() const noexcept { return provider_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& path() const noexcept { return path_; }

  // The text form, which from_string reads back to an equal ModelId.
  std::string to_string() const;

  std::string type_name() const override { return "ModelId"; }
  std::string str() const override { return to_string(); }
  std::string repr() const override;
  bool equals(const ornil::rt::Object& other) const override;
  bool operator==(const ModelId& other) const {
    return provider_ == other.provider_ && name_ == other.name_ && path_ == other.path_;
  }

 private:
  ModelProvider provider_;
  std::string name_;
  std::string path_;
};

}  // namespace ornil_inference
