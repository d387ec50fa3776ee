// The base of every back end: what it holds of its settings.
#pragma once

#include <cstddef>
#include <string>

#include "platform/inference/builder.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/provider_http.hpp"

namespace ornil_inference {

// What every back end holds of its settings: the key, the base URL it alone is sent to, whether to
// report token usage, and how large an answer may be. Every error text passes through redact,
// which removes the key.
class KeyedLMInvoker : public BaseLMInvoker {
 public:
  explicit KeyedLMInvoker(const InvokerSettings& settings)
      : BaseLMInvoker(settings.model_id, settings.retry_config, settings.default_hyperparameters),
        api_key_(settings.api_key),
        base_url_(settings.base_url),
        report_usage_(settings.output_analytics),
        max_answer_size_(settings.max_answer_size) {}

 protected:
  const std::string& api_key() const noexcept { return api_key_; }
  const std::string& base_url() const noexcept { return base_url_; }
  bool report_usage() const noexcept { return report_usage_; }
  // The client of one attempt (attempt_client_options), its body bound the answer's.
  ornil::rt::HttpClientOptions client_options() const {
    return attempt_client_options(retry_config(), max_answer_size_);
  }
  std::string redact(std::string text) const override { return redact_secret(std::move(text), api_key_); }

 private:
  std::string api_key_;
  std::string base_url_;
  bool report_usage_;
  std::size_t max_answer_size_;
};

}  // namespace ornil_inference
