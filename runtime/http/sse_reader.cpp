/*
 * Pulls body chunks one at a time, charges each against the total bound, and feeds the parser
 * until it has an event to hand out.
 */
#include "runtime/http/sse_reader.hpp"

#include <utility>

namespace ornil::rt {

SseReader::SseReader(HttpResponseStream response, std::size_t max_event_size, StreamBound total)
    : response_(std::move(response)), events_(max_event_size), total_(std::move(total)) {}

Awaitable<std::optional<SseEvent>> SseReader::next() {
  while (true) {
    if (std::optional<SseEvent> event = events_.take()) co_return event;
    if (events_.ended() || broken_) co_return std::nullopt;
    // Set before the await, so an exception from the read or from count() leaves it true and later
    // calls return no event.
    broken_ = true;  // until this read succeeds within the bound
    std::optional<std::string> chunk = co_await response_.next_chunk();
    if (chunk) total_.count(chunk->size());
    broken_ = false;
    if (!chunk) {
      events_.end();
      continue;
    }
    if (opening_.size() < kOpeningSize) opening_ += chunk->substr(0, kOpeningSize - opening_.size());
    events_.feed(std::move(*chunk));
  }
}

}  // namespace ornil::rt
