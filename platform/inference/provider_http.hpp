// The HTTP side of a back end: where it sends, a JSON POST answered by JSON, and one answered by
// server-sent events.
#pragma once

#include <optional>
#include <string>

#include "platform/core/retry.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/awaitable.hpp"
#include "runtime/http_client.hpp"
#include "runtime/sse.hpp"

namespace ornil_inference {

// The base URL a back end sends to, without a trailing "/": the credentials' "base_url" entry when
// there is one (a gateway or a local server the caller names together with the key), otherwise the
// model id's own. Raises ValueError for a base URL that is not an absolute http(s) URL.
std::string endpoint_base_url(const InvokerSettings& settings);

// Raises ValueError naming the first credentials entry other than "base_url" that is set: the back
// ends take a text key only.
void refuse_other_credentials(const InvokerSettings& settings, std::string_view provider);

// A client for one attempt: no read limit shorter than the attempt's own time-out.
ornil::rt::HttpClientOptions attempt_client_options(const ornil_core::RetryConfig& retry);

// POSTs a JSON body; returns the body of a 2xx reply. HttpStatusError for an error reply.
ornil::rt::Awaitable<std::string> post_json(ornil::rt::HttpClient& client, std::string url,
                                            ornil::rt::Headers headers, std::string body);

// The events of a streamed reply, in order.
class SseReader {
 public:
  explicit SseReader(ornil::rt::HttpResponseStream stream) : stream_(std::move(stream)) {}
  // The next event, or none once the body has ended. ConnectionError when the body is cut off.
  ornil::rt::Awaitable<std::optional<ornil::rt::SseEvent>> next();

 private:
  ornil::rt::HttpResponseStream stream_;
  ornil::rt::SseParser parser_;
  std::vector<ornil::rt::SseEvent> ready_;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

// POSTs a JSON body and opens its event stream. HttpStatusError for an error reply, ModelError for
// a reply that is not an event stream.
ornil::rt::Awaitable<SseReader> post_for_events(ornil::rt::HttpClient& client, const ModelId& model,
                                                std::string url, ornil::rt::Headers headers, std::string body);

}  // namespace ornil_inference
