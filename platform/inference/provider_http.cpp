#include "platform/inference/provider_http.hpp"

#include <algorithm>
#include <chrono>

#include "runtime/errors.hpp"
#include "runtime/http_types.hpp"
#include "runtime/url.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;

std::string endpoint_base_url(const InvokerSettings& settings) {
  std::string base = settings.model_id.path();
  if (const rt::Value* given = settings.credentials.find("base_url"); given && !given->is_null()) {
    if (!given->is_text()) throw rt::ValueError("credentials: 'base_url' must be a text");
    base = given->as_text();
    rt::parse_http_url(base);  // ValueError for anything but an absolute http(s) URL
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void refuse_other_credentials(const InvokerSettings& settings, std::string_view provider) {
  for (const auto& [key, value] : settings.credentials)
    if (key != "base_url" && !value.is_null())
      throw rt::ValueError("credentials: the " + std::string(provider) + " back end takes a text API key; '" + key +
                           "' is not used");
}

rt::HttpClientOptions attempt_client_options(const ornil_core::RetryConfig& retry) {
  rt::HttpClientOptions options;
  const auto attempt = std::chrono::milliseconds(static_cast<std::int64_t>(std::max(retry.timeout, 1.0) * 1000));
  options.read_timeout = std::max(options.read_timeout, attempt);
  return options;
}

rt::Awaitable<std::string> post_json(rt::HttpClient& client, std::string url, rt::Headers headers, std::string body) {
  headers.set("Content-Type", "application/json");
  rt::HttpRequest request("POST", std::move(url), std::move(headers), std::move(body));
  rt::HttpResponse response = co_await client.request(std::move(request));
  response.raise_for_status();
  co_return std::move(response.body);
}

rt::Awaitable<std::optional<rt::SseEvent>> SseReader::next() {
  while (taken_ == ready_.size()) {
    ready_.clear();
    taken_ = 0;
    if (ended_) co_return std::nullopt;
    std::optional<std::string> chunk = co_await stream_.next_chunk();
    if (chunk) {
      ready_ = parser_.feed(*chunk);
    } else {
      ended_ = true;
      if (std::optional<rt::SseEvent> last = parser_.finish()) ready_.push_back(std::move(*last));
    }
  }
  co_return std::move(ready_[taken_++]);
}

rt::Awaitable<SseReader> post_for_events(rt::HttpClient& client, const ModelId& model, std::string url,
                                         rt::Headers headers, std::string body) {
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "text/event-stream");
  rt::HttpRequest request("POST", std::move(url), std::move(headers), std::move(body));
  rt::HttpResponseStream stream = co_await client.stream(std::move(request));
  co_await stream.raise_for_status();
  const std::string type = stream.headers().get("Content-Type").value_or("");
  if (type.find("text/event-stream") == std::string::npos)
    throw ModelError(model, "expected an event stream, got a reply of type '" + type + "'", stream.status());
  co_return SseReader(std::move(stream));
}

}  // namespace ornil_inference
