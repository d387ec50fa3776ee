// The events of a server-sent event stream, read from a streamed HTTP response: the one loop "next
// chunk of the body, into the parser, finish at the end" that every client of an event stream needs.
//
//   HttpResponseStream response = co_await client.stream({"GET", url, headers});
//   if (!has_media_type(response.headers(), "text/event-stream")) ...;   // the caller's own answer
//   SseReader events(std::move(response), client.options().max_body_size);
//   while (auto event = co_await events.next()) use(*event);
//
// next() keeps AsyncStream's contract: nothing is read before the first call, one event per call,
// none once the body has ended or failed (and on every call after that), one consumer at a time. A
// last event whose blank line never came is still given. Failures: a body cut short raises the HTTP
// client's ConnectionError (an event open at the cut is dropped); an event past the size limit raises
// ValueError, and the connection closes with the reader. With a StreamBound, every byte of the body
// counts against it, the events' and the filler's alike, whatever the caller keeps of them: a body
// past it raises the bound's ValueError at the chunk that takes it past, the events of that chunk
// dropped. The reader is a class rather than an AsyncStream because its users also want the
// response's head and the opening bytes beside the events.
//
// What the reader holds at once is SseEventBuffer's bound: one chunk of the body, one open event
// within the size limit, and the events of one slice of the chunk waiting to be taken (at most
// SseEventBuffer::kSliceSize / 6 + 1), each carrying the stream's last id without a copy of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runtime/async/awaitable.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/http/stream_bound.hpp"

namespace ornil::rt {

class SseReader {
 public:
  // As large as HttpClientOptions lets a whole buffered body be by default.
  static constexpr std::size_t kDefaultMaxEventSize = kDefaultMaxBodySize;
  // How much of the body opening() keeps.
  static constexpr std::size_t kOpeningSize = 256;

  explicit SseReader(HttpResponseStream response, std::size_t max_event_size = kDefaultMaxEventSize,
                     StreamBound total = {});

  Awaitable<std::optional<SseEvent>> next();

  // The first bytes of the body (at most kOpeningSize), to show what came when no event did.
  const std::string& opening() const noexcept { return opening_; }
  const HttpResponseStream& response() const noexcept { return response_; }

 private:
  HttpResponseStream response_;
  SseEventBuffer events_;
  StreamBound total_;
  bool broken_ = false;  // a read of the body failed: nothing more comes
  std::string opening_;
};

}  // namespace ornil::rt
