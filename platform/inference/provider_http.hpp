// The HTTP side of every back end: the client of one attempt, a JSON POST answered by JSON, and one
// answered by server-sent events, read event by event.
#pragma once

#include <optional>
#include <string>

#include "platform/core/retry.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/awaitable.hpp"
#include "runtime/http_client.hpp"
#include "runtime/sse.hpp"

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

// A client for one attempt: no read limit shorter than the attempt's own time-out.
ornil::rt::HttpClientOptions attempt_client_options(const ornil_core::RetryConfig& retry);

// POSTs a JSON body; returns the body of a 2xx reply. HttpStatusError (naming the URL) for an error
// reply.
ornil::rt::Awaitable<std::string> post_json(ornil::rt::HttpClient& client, std::string url,
                                            ornil::rt::Headers headers, std::string body);

// The events of a streamed reply, in order.
class SseReader {
 public:
  explicit SseReader(ornil::rt::HttpResponseStream stream) : stream_(std::move(stream)) {}
  // The next event, or none once the body has ended. ConnectionError when the body is cut off (an
  // event left open at the cut is dropped).
  ornil::rt::Awaitable<std::optional<ornil::rt::SseEvent>> next();
  // The first bytes of the body, to show what came when no event did.
  const std::string& opening() const noexcept { return opening_; }

 private:
  ornil::rt::HttpResponseStream stream_;
  ornil::rt::SseParser parser_;
  std::vector<ornil::rt::SseEvent> ready_;
  std::size_t taken_ = 0;
  bool ended_ = false;
  std::string opening_;
};

// POSTs a JSON body asking for server-sent events; returns the reply's stream once its status is
// a success (HttpStatusError with the body otherwise), whatever its content type.
ornil::rt::Awaitable<ornil::rt::HttpResponseStream> post_for_stream(ornil::rt::HttpClient& client, std::string url,
                                                                    ornil::rt::Headers headers, std::string body);

// POSTs a JSON body and opens its event stream. HttpStatusError for an error reply, ModelError for
// a reply that is not an event stream.
ornil::rt::Awaitable<SseReader> post_for_events(ornil::rt::HttpClient& client, const ModelId& model,
                                                std::string url, ornil::rt::Headers headers, std::string body);

}  // namespace ornil_inference
