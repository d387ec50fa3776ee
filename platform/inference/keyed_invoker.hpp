// The base of every back end: what it holds of its settings.
#pragma once

#include <string>

#include "platform/inference/builder.hpp"
#include "platform/inference/lm_invoker.hpp"

namespace ornil_inference {

// What every back end holds of its settings: the key, the base URL it alone is sent to, and whether
// to report token usage. Every error text passes through redact, which removes the key.
class KeyedLMInvoker : public BaseLMInvoker {
 public:
  explicit KeyedLMInvoker(const InvokerSettings& settings)
      : BaseLMInvoker(settings.model_id, settings.retry_config, settings.default_hyperparameters),
        api_key_(settings.api_key),
        base_url_(settings.base_url),
        report_usage_(settings.output_analytics) {}

 protected:
  const std::string& api_key() const noexcept { return api_key_; }
  const std::string& base_url() const noexcept { return base_url_; }
  bool report_usage() const noexcept { return report_usage_; }
  std::string redact(std::string text) const override { return redact_secret(std::move(text), api_key_); }

 private:
  std::string api_key_;
  std::string base_url_;
  bool report_usage_;
};

}  // namespace ornil_inference
