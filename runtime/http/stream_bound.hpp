// What one streamed body may send in all, whatever its reader keeps of it. A reader that drops part
// of what it reads (keep-alive events, events without text, blank lines, updates it has no use for)
// would otherwise be held by a peer sending nothing else for as long as the peer keeps sending: no
// bound on what is kept fires, and no read waits long enough to time out. Counted against this
// bound, every byte of the body counts. The bound is the caller's own setting, and its error names
// it as the caller calls it:
//
//   SseReader events(std::move(response), max_event_size, StreamBound(max_answer_size, "max_answer_size"));
//   // ValueError "a streamed reply sent more than max_answer_size (67108864 bytes)"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ornil::rt {

class StreamBound {
 public:
  // No bound: for a stream that rightly lasts as long as its peer's work (a session's events).
  StreamBound() = default;
  StreamBound(std::size_t max_size, std::string name) : max_size_(max_size), name_(std::move(name)) {}

  // Counts `size` more bytes of the body. Past the bound, ValueError "a streamed reply sent more
  // than <name> (<max_size> bytes)"; the bytes that took it past are not counted.
  void count(std::size_t size);

  bool bounded() const noexcept { return max_size_ != SIZE_MAX; }
  std::size_t max_size() const noexcept { return max_size_; }
  const std::string& name() const noexcept { return name_; }
  std::size_t counted() const noexcept { return counted_; }

 private:
  std::size_t max_size_ = SIZE_MAX;
  std::string name_;
  std::size_t counted_ = 0;
};

}  // namespace ornil::rt
