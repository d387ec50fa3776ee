/*
 * A ModelId checks itself on construction, so from_string only splits the text and leaves the base
 * URL to the constructor, whose error it wraps. needs_base_url governs the whole form: whether a
 * path is required, whether '@' may appear in the text, and whether to_string writes the path
 * back. Changing its answer for a provider changes which texts parse.
 */
#include "platform/inference/schema.hpp"

#include <boost/url/parse.hpp>

#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;

bool needs_base_url(ModelProvider provider) noexcept {
  return provider == ModelProvider::OPENAI_COMPATIBLE || provider == ModelProvider::AZURE_OPENAI;
}

std::string_view default_base_url(ModelProvider provider) noexcept {
  switch (provider) {
    case ModelProvider::OPENAI: return "https://api.openai.com/v1";
    case ModelProvider::ANTHROPIC: return "https://api.anthropic.com";
    case ModelProvider::GOOGLE: return "https://generativelanguage.googleapis.com";
    case ModelProvider::DEEPSEEK: return "https://api.deepseek.com";
    case ModelProvider::GROQ: return "https://api.groq.com/openai/v1";
    case ModelProvider::DEEPINFRA: return "https://api.deepinfra.com/v1/openai";
    case ModelProvider::TOGETHER: return "https://api.together.xyz/v1";
    // For Bedrock this empty text means that the constructor accepts only an empty path and keeps
    // it empty.
    case ModelProvider::BEDROCK:
    case ModelProvider::AZURE_OPENAI:
    case ModelProvider::OPENAI_COMPATIBLE: return "";
  }
  return "";
}

namespace {

// An empty text when the URL is fine, otherwise what is wrong with it (the URL as logs show it).
std::string base_url_fault(std::string_view url) {
  // The absolute-URI grammar has no fragment, so a base URL with a "#" part is refused too.
  auto parsed = boost::urls::parse_absolute_uri(url);
  const std::string shown = rt::url_for_logs(url);
  if (!parsed) return "the base URL '" + shown + "' is not an absolute URL";
  if (parsed->scheme_id() != boost::urls::scheme::http && parsed->scheme_id() != boost::urls::scheme::https)
    return "the base URL '" + shown + "' is not http or https";
  if (parsed->host().empty()) return "the base URL '" + shown + "' has no host";
  return {};
}

}  // namespace

ModelId::ModelId(ModelProvider provider, std::string name, std::string path)
    : provider_(provider), name_(std::move(name)), path_(std::move(path)) {
  // The parameters have been moved from, so the checks read the members.
  if (name_.empty()) throw rt::ValueError("a model id needs a model name");
  if (needs_base_url(provider_)) {
    if (path_.empty())
      throw rt::ValueError("provider '" + std::string(rt::to_string(provider_)) + "' needs a base URL");
    if (auto fault = base_url_fault(path_); !fault.empty()) throw rt::ValueError(fault);
  } else if (path_.empty()) {
    // Filling in the default makes an id built without a path equal to one given the provider's
    // own URL, since operator== compares paths.
    path_ = default_base_url(provider_);
  } else if (path_ != default_base_url(provider_)) {
    // The comparison is on exact text: the provider's own URL with a "/" added at the end is
    // refused as well.
    throw rt::ValueError("provider '" + std::string(rt::to_string(provider_)) +
                         "' has a fixed base URL; use openai-compatible for another endpoint");
  }
}

ModelId ModelId::from_string(std::string_view text) {
  // A base URL in the text may carry user info: the error shows it as logs show URLs.
  auto invalid = [&](const std::string& reason) {
    return rt::ValueError("Invalid model id '" + rt::url_for_logs(text) + "': " + reason);
  };
  // Only the first '/' splits: "groq/a/b" is provider "groq" with the name "a/b".
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw invalid("expected '<provider>/<model name>'");
  std::string_view provider_text = text.substr(0, slash);
  auto provider = rt::enum_find_value<ModelProvider>(provider_text);
  if (!provider) throw invalid("unknown provider '" + std::string(provider_text) + "'");
  std::string_view rest = text.substr(slash + 1);
  std::string_view name = rest;
  std::string_view path;
  // The first '@' ends the name and later ones stay in the URL, which may carry user info:
  // "azure-openai/m@B@C" splits into the name "m" and the path "B@C".
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    if (!needs_base_url(*provider))
      throw invalid("provider '" + std::string(provider_text) + "' takes no base URL");
    name = rest.substr(0, at);
    path = rest.substr(at + 1);
  } else if (needs_base_url(*provider)) {
    throw invalid("provider '" + std::string(provider_text) + "' needs '<model name>@<base URL>'");
  }
  if (name.empty()) throw invalid("the model name is empty");
  try {
    // An empty path, as in "azure-openai/m@", gets this far and is refused by the constructor; the
    // catch gives its reason the same form as the errors above.
    return ModelId(*provider, std::string(name), std::string(path));
  } catch (const rt::ValueError& e) {
    throw invalid(e.message());
  }
}

std::string ModelId::to_string() const {
  std::string out = std::string(rt::to_string(provider_)) + "/" + name_;
  // Other providers also hold a path_, their default, but from_string refuses an '@' for them, so
  // it is left out.
  if (needs_base_url(provider_)) out += "@" + path_;
  return out;
}

std::string ModelId::repr() const { return "ModelId(" + rt::repr_text(to_string()) + ")"; }

bool ModelId::equals(const rt::Object& other) const {
  const auto* id = dynamic_cast<const ModelId*>(&other);
  return id && *this == *id;
}

}  // namespace ornil_inference
