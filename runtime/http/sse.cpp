/*
 * Parses server-sent event bytes into events and formats events and comments for sending.
 * SseParser gathers bytes into lines, process_line stores their fields in the open block, and a
 * blank line makes dispatch turn that block into an event if it had a data line. SseEventBuffer
 * feeds the parser one slice at a time, and only when the events it holds have been taken. When
 * feed meets a limit it sets a flag and returns the events already complete; the next call on the
 * parser throws.
 */
#include "runtime/http/sse.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool all_digits(std::string_view text) {
  // Empty text must be refused here, as std::stoll would throw on it. Signs are refused too, so
  // "-5" sets no retry time.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Where the first CR or LF is, or npos. Two memchr passes: find_first_of looks up each byte in the
// set of two, which cost more than the rest of writing an event.
std::size_t find_line_break(std::string_view text) {
  // An empty view may hold a null pointer, which memchr must not be given.
  if (text.empty()) return std::string_view::npos;
  const char* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  // The CR search stops at the LF, so a CR it finds is the earlier break. In "ab\rcd\n" the LF is
  // at 5 and the CR at 2, which is returned.
  std::size_t before = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
  const char* cr = static_cast<const char*>(std::memchr(text.data(), '\r', before));
  if (cr) return static_cast<std::size_t>(cr - text.data());
  return lf ? before : std::string_view::npos;
}

// One field line per line of `text` (split at CR, LF or CRLF), each starting with `prefix`; an empty
// text still gives one line.
void append_lines(std::string& out, std::string_view prefix, std::string_view text) {
  // A break at the very end still yields a last, empty line: "a\n" becomes "data: a" and "data: ",
  // which the parser joins back into "a\n".
  while (true) {
    auto end = find_line_break(text);
    out.append(prefix).append(text.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    std::size_t skip = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    text.remove_prefix(end + skip);
  }
}

}  // namespace

SseEventId::SseEventId(std::string text) {
  if (!text.empty()) text_ = std::make_shared<const std::string>(std::move(text));
}

const std::string& SseEventId::str() const noexcept {
  static const std::string kNone;
  return text_ ? *text_ : kNone;
}

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
  if (too_large_) raise_too_large();
  std::vector<SseEvent> out;
  if (!started_) {
    // The BOM may itself arrive split; hold back a prefix of it until it is decided.
    line_.append(chunk);
    if (line_.size() < kBom.size() && kBom.substr(0, line_.size()) == line_) return out;
    started_ = true;
    // The held bytes move to a local because the nested feed appends to line_ while it reads them.
    // started_ is already set, so that call goes straight to the line loop.
    std::string pending = std::move(line_);
    line_.clear();
    std::string_view rest = pending;
    if (rest.substr(0, kBom.size()) == kBom) rest.remove_prefix(kBom.size());
    auto events = feed(rest);
    return events;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    // The flag outlives the call, so a CRLF split between chunks is one line end. Otherwise the LF
    // would read as a blank line and dispatch the event too early.
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        start = i + 1;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      line_.append(chunk.substr(start, i - start));
      if (!fits(line_.size())) return out;
      process_line(line_, out);
      if (too_large_) return out;
      line_.clear();
      after_cr_ = (c == '\r');
      start = i + 1;
    }
  }
  line_.append(chunk.substr(start));
  // The unfinished line is measured as well, so a line that never ends is stopped after at most
  // one chunk beyond the limit.
  fits(line_.size());
  return out;
}

bool SseParser::fits(std::size_t size) {
  if (size > max_event_size_) too_large_ = true;
  return !too_large_;
}

bool SseParser::fits_filler() {
  // The open block's data lines are left out here, since they may yet form an event with data;
  // dispatch adds them if they do not. The second flag is set only when filler is the first limit
  // passed, so the message names the right cause.
  if (!too_large_ && filler_ + block_filler_ > max_event_size_) {
    too_large_ = true;
    filler_past_limit_ = true;
  }
  return !too_large_;
}

void SseParser::raise_too_large() const {
  const std::string limit = std::to_string(max_event_size_);
  if (filler_past_limit_)
    throw ValueError("a server-sent event stream sent more than " + limit + " bytes without an event's data");
  throw ValueError("a server-sent event exceeds the limit of " + limit + " bytes");
}

std::optional<SseEvent> SseParser::finish() {
  if (too_large_) raise_too_large();
  std::vector<SseEvent> out;
  if (!started_) {
    started_ = true;
    // A stream that ends inside a byte order mark has no line to process, so the partial mark is
    // dropped.
    if (line_.size() < kBom.size() && kBom.substr(0, line_.size()) == line_) line_.clear();
  }
  if (!line_.empty()) {
    process_line(line_, out);
    line_.clear();
    if (too_large_) raise_too_large();  // the last line took the event past the limit
  }
  after_cr_ = false;
  dispatch(out);
  if (too_large_) raise_too_large();  // filler to the end: no event is lost, as none had data
  if (out.empty()) return std::nullopt;
  return std::move(out.front());
}

void SseParser::process_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    // Blank lines count one byte each, so a stream of nothing else reaches the limit too.
    ++block_filler_;
    dispatch(out);
    return;
  }
  if (line.front() == ':') {  // a comment
    block_filler_ += line.size() + 1;
    fits_filler();
    return;
  }
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Only one space is removed: "data:  x" gives " x". A line without a colon is a field name
    // with an empty value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field != "data") {
    block_filler_ += line.size() + 1;
    if (!fits_filler()) return;
  }
  if (field == "event") {
    event_.assign(value);
  } else if (field == "data") {
    block_data_ += line.size() + 1;
    data_.append(value);
    data_.push_back('\n');
    // The last line feed is not counted, since dispatch removes it: "ab" and "cd" make 6 bytes
    // here and 5 in the event.
    fits(data_.size() - 1);
    has_data_ = true;
  } else if (field == "id") {
    // An id containing a NUL is ignored and the earlier id stays; an empty id field clears it.
    if (value.find('\0') == std::string_view::npos) last_event_id_ = SseEventId(std::string(value));
  } else if (field == "retry") {
    // Eighteen digits fit in 64 bits, so std::stoll cannot overflow and throw.
    if (all_digits(value) && value.size() <= 18) {
      retry_ = std::stoll(std::string(value));
      block_retry_ = retry_;
    }
  }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
  bool brought_data = false;
  if (has_data_) {
    SseEvent event;
    event.event = event_.empty() ? "message" : event_;
    event.data = std::move(data_);
    event.data.pop_back();  // the line feed after the last data line
    event.id = last_event_id_;
    event.retry = block_retry_;
    brought_data = !event.data.empty();
    out.push_back(std::move(event));
  }
  // An event with non-empty data resets the count. Otherwise the whole block is added: ": ping"
  // and its blank line add 7 + 1 = 8. The block counters are zeroed before the check so that it
  // does not count them twice.
  filler_ = brought_data ? 0 : filler_ + block_data_ + block_filler_;
  block_data_ = 0;
  block_filler_ = 0;
  fits_filler();
  data_.clear();
  event_.clear();
  has_data_ = false;
  block_retry_.reset();
}

// A slice of zero bytes would never advance parsed_, and take() would loop for ever, hence the
// minimum of 1.
SseEventBuffer::SseEventBuffer(std::size_t max_event_size, std::size_t slice_size)
    : parser_(max_event_size), slice_size_(std::max<std::size_t>(slice_size, 1)) {}

void SseEventBuffer::feed(std::string chunk) {
  chunk_ = std::move(chunk);
  parsed_ = 0;
}

void SseEventBuffer::end() { body_ended_ = true; }

std::optional<SseEvent> SseEventBuffer::take() {
  // Loops because a slice may complete no event. A chunk of 10000 bytes is parsed as 4096, 4096
  // and 1808, each once the events before it are taken.
  while (taken_ == waiting_.size()) {
    waiting_.clear();
    taken_ = 0;
    if (ended_) return std::nullopt;
    if (parsed_ < chunk_.size()) {
      const std::string_view slice = std::string_view(chunk_).substr(parsed_, slice_size_);
      parsed_ += slice.size();
      ended_ = true;  // until the slice is parsed: a failed stream gives nothing more
      waiting_ = parser_.feed(slice);
      ended_ = false;
    } else if (body_ended_) {
      // Set before finish(), so the buffer stays ended if that throws. If it gives an event, the
      // loop condition fails and the event is returned below.
      ended_ = true;
      if (std::optional<SseEvent> last = parser_.finish()) waiting_.push_back(std::move(*last));
    } else {
      return std::nullopt;
    }
  }
  return std::move(waiting_[taken_++]);
}

std::string format_sse_event(const SseEvent& event) {
  auto check_single_line = [](std::string_view name, std::string_view text) {
    // A line break here would end the field early and let the rest be read as another field. Data
    // needs no such check, as append_lines splits it into lines.
    if (text.find_first_of("\r\n") != std::string_view::npos) {
      throw ValueError("SSE " + std::string(name) + " must not contain a line break");
    }
  };
  check_single_line("event name", event.event);
  check_single_line("event id", event.id);
  std::string out;
  out.reserve(event.data.size() + 32);
  if (!event.event.empty()) out.append("event: ").append(event.event).push_back('\n');
  if (!event.id.empty()) out.append("id: ").append(event.id.str()).push_back('\n');
  if (event.retry) out.append("retry: ").append(std::to_string(*event.retry)).push_back('\n');
  append_lines(out, "data: ", event.data);
  out.push_back('\n');
  return out;
}

std::string format_sse_comment(std::string_view text) {
  std::string out;
  append_lines(out, ": ", text);
  // The blank line closes a block without data, so the parser above makes no event of it.
  out.push_back('\n');
  return out;
}

}  // namespace ornil::rt
