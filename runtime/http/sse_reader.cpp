#include "runtime/http/sse_reader.hpp"

#include <utility>

namespace ornil::rt {

SseReader::SseReader(HttpResponseStream response, std::size_t max_event_size)
    : response_(std::move(response)), parser_(max_event_size) {}

Awaitable<std::optional<SseEvent>> SseReader::next() {
  while (taken_ == ready_.size()) {
    ready_.clear();
    taken_ = 0;
    if (ended_) co_return std::nullopt;
    ended_ = true;  // until this read succeeds: a failed stream gives nothing more
    std::optional<std::string> chunk = co_await response_.next_chunk();
    if (chunk) {
      if (opening_.size() < kOpeningSize) opening_ += chunk->substr(0, kOpeningSize - opening_.size());
      ready_ = parser_.feed(*chunk);
      ended_ = false;
    } else if (std::optional<SseEvent> last = parser_.finish()) {
      ready_.push_back(std::move(*last));
    }
  }
  co_return std::move(ready_[taken_++]);
}

}  // namespace ornil::rt
