#include "platform/inference/provider_http.hpp"

#include <algorithm>
#include <chrono>

#include "platform/inference/lm_invoker.hpp"
#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;

std::string endpoint_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

rt::HttpClientOptions attempt_client_options(const ornil_core::RetryConfig& retry) {
  rt::HttpClientOptions options;
  const auto attempt =
      std::chrono::milliseconds(static_cast<std::int64_t>(std::max(retry.timeout, 1.0) * 1000));
  options.read_timeout = std::max(options.read_timeout, attempt);
  return options;
}

rt::Awaitable<std::string> post_json(rt::HttpClient& client, std::string url, rt::Headers headers,
                                     std::string body) {
  headers.set("Content-Type", "application/json");
  rt::HttpRequest request("POST", url, std::move(headers), std::move(body));
  rt::HttpResponse response = co_await client.request(std::move(request));
  if (response.status >= 400) throw rt::HttpStatusError(response.status, response.reason, response.body, url);
  co_return std::move(response.body);
}

rt::Awaitable<std::optional<rt::SseEvent>> SseReader::next() {
  while (taken_ == ready_.size()) {
    ready_.clear();
    taken_ = 0;
    if (ended_) co_return std::nullopt;
    std::optional<std::string> chunk = co_await stream_.next_chunk();
    if (chunk) {
      constexpr std::size_t kOpening = 256;
      if (opening_.size() < kOpening) opening_ += chunk->substr(0, kOpening - opening_.size());
      ready_ = parser_.feed(*chunk);
    } else {
      ended_ = true;
      if (std::optional<rt::SseEvent> last = parser_.finish()) ready_.push_back(std::move(*last));
    }
  }
  co_return std::move(ready_[taken_++]);
}

rt::Awaitable<rt::HttpResponseStream> post_for_stream(rt::HttpClient& client, std::string url,
                                                      rt::Headers headers, std::string body) {
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "text/event-stream");
  rt::HttpRequest request("POST", std::move(url), std::move(headers), std::move(body));
  rt::HttpResponseStream stream = co_await client.stream(std::move(request));
  co_await stream.raise_for_status();
  co_return stream;
}

rt::Awaitable<SseReader> post_for_events(rt::HttpClient& client, const ModelId& model, std::string url,
                                         rt::Headers headers, std::string body) {
  rt::HttpResponseStream stream =
      co_await post_for_stream(client, std::move(url), std::move(headers), std::move(body));
  const std::string type = stream.headers().get("Content-Type").value_or("");
  if (type.find("text/event-stream") == std::string::npos)
    throw ModelError(model, "expected an event stream, got a reply of type '" + type + "'", stream.status());
  co_return SseReader(std::move(stream));
}

}  // namespace ornil_inference
