// Server-sent events: an incremental parser for the event-stream format, the buffer that hands a
// stream's events out one at a time within a bound, and a formatter for the sending side. All are
// pure text transforms; the HTTP layers feed and send the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ornil::rt {

// An event's id: an immutable text shared by the events that carry it. The last id of a stream
// carries over to every later event, and an id line may be as long as the event limit, so a copy
// must not copy the text: an event then costs the same to make and to hold whatever the id's size.
class SseEventId {
 public:
  SseEventId() = default;
  SseEventId(std::string text);
  SseEventId(const char* text) : SseEventId(std::string(text)) {}

  const std::string& str() const noexcept;
  operator std::string_view() const noexcept { return str(); }
  bool empty() const noexcept { return !text_; }

  friend bool operator==(const SseEventId& a, const SseEventId& b) noexcept { return a.str() == b.str(); }

 private:
  std::shared_ptr<const std::string> text_;  // null for the empty id
};

struct SseEvent {
  // Empty when sending means "no event line"; a parsed event without one is named "message".
  std::string event;
  std::string data;
  // The last event id seen on the stream (it carries over to later events, as browsers do).
  SseEventId id;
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
  // returns the events completed before it; the next feed or finish raises ValueError. Nor may what
  // a stream sends between two events with data (comments, blocks without data, events whose data
  // is empty): a reader skips all of it, so a peer sending nothing else would keep it busy for ever,
  // where keep-alives come to a few bytes a minute.
  explicit SseParser(std::size_t max_event_size) : max_event_size_(max_event_size) {}

  // Returns the events completed by this chunk, in order.
  std::vector<SseEvent> feed(std::string_view chunk);

  // Ends the stream: a last line without its line end is taken as a line, and an event whose
  // blank line never came is dispatched rather than dropped.
  std::optional<SseEvent> finish();

  const std::string& last_event_id() const noexcept { return last_event_id_.str(); }
  // The latest reconnection time the stream asked for, in milliseconds.
  std::optional<std::int64_t> retry() const noexcept { return retry_; }

 private:
  void process_line(std::string_view line, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);
  bool fits(std::size_t size);  // false, and too_large_ set, past the limit
  bool fits_filler();           // the same for what came since the last event with data
  [[noreturn]] void raise_too_large() const;

  std::size_t max_event_size_ = SIZE_MAX;
  bool too_large_ = false;
  bool filler_past_limit_ = false;  // what made too_large_: the filler rather than one event
  std::size_t filler_ = 0;          // bytes of the blocks since the last event with data
  std::size_t block_filler_ = 0;    // bytes of the open block's lines other than data lines
  std::size_t block_data_ = 0;      // bytes of the open block's data lines
  std::string line_;
  bool started_ = false;   // the BOM check happens once, on the first bytes
  bool after_cr_ = false;  // a CR ended the last line; an LF right after it belongs to it
  std::string data_;
  std::string event_;
  bool has_data_ = false;
  SseEventId last_event_id_;
  std::optional<std::int64_t> retry_;
  std::optional<std::int64_t> block_retry_;
};

// The events of a stream fed chunk by chunk, handed out one at a time: the synchronous core of
// SseReader. A chunk is parsed a slice at a time, as its events are taken, so whatever a peer sends
// what the buffer holds at once is bounded: the last chunk fed, the parser's open event (its data and
// each line within the event limit), and the events of one slice waiting to be taken. Those are at
// most max_waiting() (the shortest event, "data\n\n", takes 6 bytes), and their data comes to at
// most the slice's size besides the first one's, which may have begun in an earlier slice. An id
// costs its text once, however many events carry it.
class SseEventBuffer {
 public:
  static constexpr std::size_t kSliceSize = 4096;

  explicit SseEventBuffer(std::size_t max_event_size, std::size_t slice_size = kSliceSize);

  // The next chunk of the body, once take() has given nullopt.
  void feed(std::string chunk);
  // The body has ended: take() then gives an event whose blank line never came.
  void end();

  // The next event; nullopt when the chunk fed last is used up (feed the next one, or end) or the
  // buffer has ended. An event past the size limit raises ValueError after the events before it
  // have been taken; the buffer has then ended too, and gives nothing more.
  std::optional<SseEvent> take();
  // After end() once its events are taken, or after a failure.
  bool ended() const noexcept { return ended_; }

  // The events parsed and not yet taken, and the most there can be.
  std::size_t waiting() const noexcept { return waiting_.size() - taken_; }
  std::size_t max_waiting() const noexcept { return slice_size_ / 6 + 1; }

 private:
  SseParser parser_;
  std::size_t slice_size_;
  std::string chunk_;
  std::size_t parsed_ = 0;  // how much of chunk_ the parser has had
  bool body_ended_ = false;
  bool ended_ = false;
  std::vector<SseEvent> waiting_;
  std::size_t taken_ = 0;
};

// The wire form of one event, ending in its blank line. Multi-line data becomes several data
// lines. Raises ValueError for a line break in the event name or id, which the format cannot carry.
std::string format_sse_event(const SseEvent& event);

// A comment line (": text"), used as a keep-alive that clients ignore.
std::string format_sse_comment(std::string_view text);

}  // namespace ornil::rt
