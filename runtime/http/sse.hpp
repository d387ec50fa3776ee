// Server-sent events: an incremental parser for the event-stream format and a formatter for the
// sending side. Both are pure text transforms; the HTTP layers feed and send the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ornil::rt {

struct SseEvent {
  // Empty when sending means "no event line"; a parsed event without one is named "message".
  std::string event;
  std::string data;
  // The last event id seen on the stream (it carries over to later events, as browsers do).
  std::string id;
  // The reconnection time in milliseconds, when this event's block carried a valid retry field.
  std::optional<std::int64_t> retry;

  bool operator==(const SseEvent&) const = default;
};

// Parses an event stream fed in arbitrary chunks (a line or a CRLF may be split between chunks).
class SseParser {
 public:
  SseParser() = default;
  // With a limit, an event (its data, or any one line) may not grow past `max_event_size` bytes, so
  // a peer cannot make the reader hold an endless event: feed stops at the oversized event and
  // returns the events completed before it; the next feed or finish raises ValueError.
  explicit SseParser(std::size_t max_event_size) : max_event_size_(max_event_size) {}

  // Returns the events completed by this chunk, in order.
  std::vector<SseEvent> feed(std::string_view chunk);

  // Ends the stream: a last line without its line end is taken as a line, and an event whose
  // blank line never came is dispatched rather than dropped.
  std::optional<SseEvent> finish();

  const std::string& last_event_id() const noexcept { return last_event_id_; }
  // The latest reconnection time the stream asked for, in milliseconds.
  std::optional<std::int64_t> retry() const noexcept { return retry_; }

 private:
  void process_line(std::string_view line, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);
  bool fits(std::size_t size);  // false, and too_large_ set, past the limit
  [[noreturn]] void raise_too_large() const;

  std::size_t max_event_size_ = SIZE_MAX;
  bool too_large_ = false;
  std::string line_;
  bool started_ = false;   // the BOM check happens once, on the first bytes
  bool after_cr_ = false;  // a CR ended the last line; an LF right after it belongs to it
  std::string data_;
  std::string event_;
  bool has_data_ = false;
  std::string last_event_id_;
  std::optional<std::int64_t> retry_;
  std::optional<std::int64_t> block_retry_;
};

// The wire form of one event, ending in its blank line. Multi-line data becomes several data
// lines. Raises ValueError for a line break in the event name or id, which the format cannot carry.
std::string format_sse_event(const SseEvent& event);

// A comment line (": text"), used as a keep-alive that clients ignore.
std::string format_sse_comment(std::string_view text);

}  // namespace ornil::rt
