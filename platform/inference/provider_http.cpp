/*
 * A model call takes one of two routes: post_json returns the whole reply body, post_for_events
 * opens a stream of server-sent events, and on both a redirect or error status raises before the
 * caller gets an answer. The size limit travels inside the client: attempt_client_options puts it
 * in max_body_size, and both routes read it back from there to bound the answer and to word their
 * errors.
 */
#include "platform/inference/provider_http.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/inference/lm_invoker.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;

// Drops a whole run of trailing slashes, so "v1//" and "v1" give the same URL. A path without its
// leading "/" would run into the base.
std::string endpoint_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

rt::HttpClientOptions attempt_client_options(const ornil_core::RetryConfig& retry,
                                             std::size_t max_answer_size) {
  rt::HttpClientOptions options;
  // A retry timeout below 1.0 counts as 1.0, and a fraction of a millisecond rounds up, so the
  // read limit is not cut shorter than the attempt.
  const auto attempt = std::chrono::ceil<std::chrono::milliseconds>(
      rt::duration_of(std::max(retry.timeout, 1.0), "retry timeout"));
  options.read_timeout = std::max(options.read_timeout, attempt);
  options.max_body_size = max_answer_size;
  return options;
}

namespace {

rt::ValueError answer_too_large(std::size_t max_size, std::exception_ptr cause = nullptr) {
  return rt::ValueError("the answer is larger than max_answer_size (" + std::to_string(max_size) + " bytes)",
                        std::move(cause));
}

}  // namespace

void AnswerBound::add(std::size_t size) {
  // size_ never exceeds max_size_, so this subtraction cannot wrap, where size_ + size could. With
  // a bound of 10 and 7 held, 3 more pass; 4 throw and leave size_ at 7.
  if (size > max_size_ - size_) throw answer_too_large(max_size_);
  size_ += size;
}

// max_answer_size only words the error here. The client enforces the limit, so pass that client's
// own max_body_size.
rt::Awaitable<std::string> read_answer(rt::HttpResponseStream& reply, std::size_t max_answer_size) {
  try {
    co_return co_await reply.read_all();
  } catch (const rt::ValueError&) {
    // The one refusal of a whole body: its size, past the client's max_body_size.
    throw answer_too_large(max_answer_size, std::current_exception());
  }
}

rt::StreamBound answer_stream_bound(std::size_t max_answer_size) {
  return rt::StreamBound(max_answer_size, "max_answer_size");
}

void raise_for_error_status(int status, const std::string& reason, const rt::Headers& headers,
                            const std::string& body, const std::string& url) {
  if (status < 300) return;
  std::string detail;
  if (status < 400) detail = rt::redirect_detail(headers) + ", and a model call follows no redirect";
  throw rt::HttpStatusError(status, reason, body, url, std::move(detail));
}

rt::Awaitable<std::string> post_json(rt::HttpClient& client, std::string url, rt::Headers headers,
                                     std::string body) {
  headers.set("Content-Type", "application/json");
  rt::HttpRequest request("POST", url, std::move(headers), std::move(body));
  rt::HttpResponseStream reply = co_await client.stream(std::move(request));
  // The body is read before the status is judged because the error carries it; an error reply past
  // the size limit therefore raises ValueError.
  std::string text = co_await read_answer(reply, client.options().max_body_size);
  raise_for_error_status(reply.status(), reply.reason(), reply.headers(), text, url);
  co_return text;
}

rt::Awaitable<rt::HttpResponseStream> post_for_stream(rt::HttpClient& client, std::string url,
                                                      rt::Headers headers, std::string body) {
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "text/event-stream");
  rt::HttpRequest request("POST", std::move(url), std::move(headers), std::move(body));
  rt::HttpResponseStream stream = co_await client.stream(std::move(request));
  // Redirects are handled apart because raise_for_error_status adds where they point.
  if (stream.status() / 100 == 3) {
    std::string body = co_await stream.read_all();
    raise_for_error_status(stream.status(), stream.reason(), stream.headers(), body, stream.url());
  }
  co_await stream.raise_for_status();
  co_return stream;
}

rt::Awaitable<rt::SseReader> post_for_events(rt::HttpClient& client, const ModelId& model, std::string url,
                                             rt::Headers headers, std::string body) {
  rt::HttpResponseStream stream =
      co_await post_for_stream(client, std::move(url), std::move(headers), std::move(body));
  if (!rt::has_media_type(stream.headers(), "text/event-stream")) {
    const std::string type = stream.headers().get("Content-Type").value_or("");
    throw ModelError(model, "expected an event stream, got a reply of type '" + rt::utf8::excerpt(type) + "'",
                     stream.status());
  }
  const std::size_t max_answer_size = client.options().max_body_size;
  co_return rt::SseReader(std::move(stream), max_answer_size, answer_stream_bound(max_answer_size));
}

}  // namespace ornil_inference
