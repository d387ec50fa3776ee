// The HTTP side of every back end: the client of one attempt, a JSON POST answered by JSON, and one
// answered by server-sent events, read event by event.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/retry.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse_reader.hpp"

namespace ornil_inference {

// A request URL: the base URL (a trailing "/" dropped) followed by the path, which starts with "/".
std::string endpoint_url(std::string_view base_url, std::string_view path);

// A client for one attempt: no read limit shorter than the attempt's own time-out, and a reply body
// (and so an answer, whole or streamed: AnswerBound) of at most `max_answer_size` bytes.
ornil::rt::HttpClientOptions attempt_client_options(
    const ornil_core::RetryConfig& retry, std::size_t max_answer_size = ornil::rt::kDefaultMaxBodySize);

// What a streamed answer holds so far (its text, its tool calls with their arguments), counted
// against the bound of a whole reply body (the client's max_body_size): an answer that never ends
// fails at the bound, as a reply body past it does, instead of filling memory.
class AnswerBound {
 public:
  explicit AnswerBound(std::size_t max_size) : max_size_(max_size) {}
  // Counts `size` more bytes kept of the answer. ValueError "the answer is larger than
  // max_answer_size (<N> bytes)" past the bound.
  void add(std::size_t size);
  // Counts `size` bytes of the answer no longer kept (a part replaced by another).
  void release(std::size_t size) { size_ -= std::min(size, size_); }

 private:
  std::size_t max_size_;
  std::size_t size_ = 0;
};

// The whole body of a reply that holds an answer, read within `max_answer_size`, the client's
// max_body_size: past it, ValueError "the answer is larger than max_answer_size (<N> bytes)", as
// for an answer put together from a stream.
ornil::rt::Awaitable<std::string> read_answer(ornil::rt::HttpResponseStream& reply,
                                              std::size_t max_answer_size);

// HttpStatusError naming the status and the URL for a reply that is no answer: an error status
// (4xx, 5xx) or a redirect (3xx); nothing for any other status. A back end's client follows no
// redirect (its options keep follow_redirects off), so a 3xx reply comes back as it was sent, and
// read as an answer it would fail for another reason than its own: its error says where the reply
// pointed (its Location, without credentials).
void raise_for_error_status(int status, const std::string& reason, const ornil::rt::Headers& headers,
                            const std::string& body, const std::string& url);

// POSTs a JSON body; returns the body of a 2xx reply, read as read_answer reads it. HttpStatusError
// (naming the URL) for an error reply or a redirect.
ornil::rt::Awaitable<std::string> post_json(ornil::rt::HttpClient& client, std::string url,
                                            ornil::rt::Headers headers, std::string body);

// POSTs a JSON body asking for server-sent events; returns the reply's stream once its status is
// a success (HttpStatusError with the body for an error reply or a redirect), whatever its content
// type.
ornil::rt::Awaitable<ornil::rt::HttpResponseStream> post_for_stream(ornil::rt::HttpClient& client,
                                                                    std::string url,
                                                                    ornil::rt::Headers headers,
                                                                    std::string body);

// What one streamed answer may send in all, whatever it keeps: every byte of its event stream,
// events without text included, counts against `max_answer_size`, as a whole reply body does. A
// stream of events that add nothing to the answer then ends at the bound rather than when the
// attempt's time-out comes: ValueError "a streamed reply sent more than max_answer_size (<N> bytes)".
ornil::rt::StreamBound answer_stream_bound(std::size_t max_answer_size);

// POSTs a JSON body and opens its event stream, read within answer_stream_bound of the client's
// max_body_size. HttpStatusError for an error reply, ModelError for a reply that is not an event
// stream.
ornil::rt::Awaitable<ornil::rt::SseReader> post_for_events(ornil::rt::HttpClient& client,
                                                           const ModelId& model, std::string url,
                                                           ornil::rt::Headers headers, std::string body);

}  // namespace ornil_inference
