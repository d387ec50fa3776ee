#include "tests/fuzz/fuzz_entries.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/a2a/types/a2a_request.hpp"
#include "platform/chat/detail/text_pattern.hpp"
#include "platform/chat/tool_schema.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/http/detail/message_parser.hpp"
#include "runtime/http/detail/request_head.hpp"
#include "runtime/http/header_field.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fuzz {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

void require(bool holds, std::string_view rule) {
  if (!holds) throw BrokenRule(std::string(rule));
}

// The input cut into chunks whose size its first byte picks, so the fuzzer explores the cuts too.
std::vector<std::string_view> chunks_of(std::string_view input) {
  const size_t size = input.empty() ? 1 : 1 + static_cast<unsigned char>(input.front()) % 13;
  std::vector<std::string_view> out;
  for (size_t at = 0; at < input.size(); at += size) out.push_back(input.substr(at, size));
  return out;
}

// --- JSON ---

void json_text_entry(std::string_view input) {
  std::optional<rt::Value> host;
  try {
    host = rt::parse_json(input);
  } catch (const rt::ValueError&) {
  }
  rt::JsonParseOptions strict_options = rt::JsonParseOptions::wire();
  std::optional<rt::Value> strict;
  try {
    strict = rt::parse_json(input, strict_options);
  } catch (const rt::JsonTooLargeError&) {
    return;  // the wire's memory bound, which the host reading does not have
  } catch (const rt::ValueError&) {
  }
  if (!strict) {
    // The wire reading refuses beyond the host's only a number past a double's range, which strict
    // JSON could not write back: read with such numbers allowed, the text reads as the host reads
    // it. (The host's value may hold no such number: a later duplicate key replaces it.)
    if (host) {
      strict_options.allow_infinity = true;
      std::optional<rt::Value> ranged;
      try {
        ranged = rt::parse_json(input, strict_options);
      } catch (const rt::ValueError&) {
      }
      require(ranged == host, "the wire reading refused JSON for more than a number out of range");
    }
    return;
  }
  require(host.has_value(), "the wire reading took what the host reading refused");
  const std::string written = rt::dump_json(*strict, rt::JsonDumpOptions::wire());
  // Read back without the memory bound: it is a ratio to the text's size, and the compact form of
  // the same values is shorter, so it may be past the bound its wider form kept within.
  strict_options.max_memory_ratio = 0;
  const rt::Value again = rt::parse_json(written, strict_options);
  require(again == *strict, "JSON written and read again is another value");
  require(rt::dump_json(again, rt::JsonDumpOptions::wire()) == written, "JSON written twice differs");
}

// --- Server-sent events ---

struct SseOutcome {
  std::vector<rt::SseEvent> events;
  bool refused = false;  // an event past the size limit
  std::string last_event_id;
  std::optional<std::int64_t> retry;
  bool operator==(const SseOutcome&) const = default;
};

constexpr size_t kMaxSseEvent = 256;

SseOutcome read_sse(const std::vector<std::string_view>& chunks) {
  SseOutcome out;
  rt::SseParser parser(kMaxSseEvent);
  try {
    for (std::string_view chunk : chunks) {
      std::vector<rt::SseEvent> events = parser.feed(chunk);
      out.events.insert(out.events.end(), events.begin(), events.end());
    }
    if (std::optional<rt::SseEvent> last = parser.finish()) out.events.push_back(std::move(*last));
  } catch (const rt::ValueError&) {
    out.refused = true;
  }
  out.last_event_id = parser.last_event_id();
  out.retry = parser.retry();
  return out;
}

void sse_stream_entry(std::string_view input) {
  const SseOutcome whole = read_sse({input});
  require(read_sse(chunks_of(input)) == whole, "the events depend on where the chunks end");
  for (const rt::SseEvent& event : whole.events)
    require(event.data.size() <= kMaxSseEvent, "an event past the size limit was taken");
}

// --- Server-sent events as a reader takes them ---

// The events taken from a buffer fed the chunks as a reader feeds it, with its bound checked on
// each group of events that waited in it at once: at most max_waiting(), holding within one slice
// besides the first event's data and id (each id's text counted once, however many carry it).
SseOutcome take_sse(const std::vector<std::string_view>& chunks, size_t slice_size) {
  rt::SseEventBuffer buffer(kMaxSseEvent, slice_size);
  SseOutcome out;
  size_t group_events = 0;
  size_t group_bytes = 0;
  std::set<const char*> group_ids;
  const auto take_all = [&] {
    while (std::optional<rt::SseEvent> event = buffer.take()) {
      ++group_events;
      group_bytes += event->data.size();
      const std::string_view id = event->id;
      if (!id.empty() && group_ids.insert(id.data()).second) group_bytes += id.size();
      require(group_events <= buffer.max_waiting(), "more events waited at once than the buffer's bound");
      require(group_bytes <= slice_size + 2 * kMaxSseEvent, "the events waiting at once hold past the bound");
      if (buffer.waiting() == 0) {
        group_events = group_bytes = 0;
        group_ids.clear();
      }
      out.events.push_back(std::move(*event));
    }
  };
  try {
    for (std::string_view chunk : chunks) {
      require(!buffer.ended(), "the buffer ended before the body");
      buffer.feed(std::string(chunk));
      take_all();
    }
    buffer.end();
    take_all();
  } catch (const rt::ValueError&) {
    out.refused = true;
  }
  require(buffer.ended() && !buffer.take(), "the buffer gave an event after the end or the failure");
  return out;
}

void sse_reader_entry(std::string_view input) {
  const SseOutcome whole = read_sse({input});
  // The second byte picks the slice, so slices of every size meet every cut.
  const size_t slice_size = input.size() < 2 ? 1 : 1 + static_cast<unsigned char>(input[1]) % 61;
  // Whole, a chunk is parsed in slices only; cut, the cuts end slices as well.
  for (const std::vector<std::string_view>& chunks :
       {std::vector<std::string_view>{input}, chunks_of(input)}) {
    const SseOutcome taken = take_sse(chunks, slice_size);
    require(taken.events == whole.events && taken.refused == whole.refused,
            "the reader takes other events than the parser gives");
  }
}

// --- HTTP requests ---

struct HttpOutcome {
  int refusal = 0;  // the status answering an unreadable request; 0 when it just ended
  bool read = false;
  std::string method, target, body;
  rt::Headers headers;
  bool operator==(const HttpOutcome&) const = default;
};

rt::HttpServerOptions small_limits() {
  rt::HttpServerOptions options;
  options.max_header_size = 1024;
  options.max_body_size = 2048;
  return options;
}

// Feeds the chunks to the parser as a connection would deliver them, until the request is whole.
HttpOutcome read_http(const std::vector<std::string_view>& chunks) {
  namespace http = boost::beast::http;
  rt::detail::RequestParser parser;
  rt::detail::limit_request(parser, small_limits());
  HttpOutcome out;
  std::string pending;
  size_t next = 0;
  boost::system::error_code ec;
  while (!parser.is_done()) {
    if (pending.empty() || ec == http::error::need_more) {
      if (next == chunks.size()) {
        // The connection ended: a request cut short, or none at all.
        if (parser.got_some())
          parser.put_eof(ec);
        else
          ec = http::error::end_of_stream;
        break;
      }
      pending.append(chunks[next++]);
    }
    const size_t used = parser.feed(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec && ec != http::error::need_more) break;
  }
  if (ec || !parser.is_done()) {
    out.refusal = rt::detail::refusal_status(ec);
    return out;
  }
  rt::HttpServerRequest request;
  rt::detail::take_request(parser, request);
  out.read = true;
  out.method = std::move(request.method);
  out.target = std::move(request.target);
  out.body = std::move(request.body);
  out.headers = std::move(request.headers);
  return out;
}

void http_request_entry(std::string_view input) {
  // How soon a malformed head is noticed depends on how it arrives (a head cut short may end before
  // its fault shows), so only what is read must not depend on it. Beast counts the head's limit
  // against the start line and the fields apart once the whole head is in, so a head a little past
  // the limit passes whole and is refused (431) in pieces.
  const HttpOutcome whole = read_http({input});
  const HttpOutcome cut = read_http(chunks_of(input));
  const bool at_the_limit = whole.refusal == 431 || cut.refusal == 431;
  require(cut.read == whole.read || at_the_limit,
          "whether a request is read depends on where the chunks end");
  require(!(cut.read && whole.read) || cut == whole, "the request read depends on where the chunks end");
  if (!whole.read) {
    constexpr std::array kRefusals{0, 400, 413, 431, 500, 501};
    require(std::find(kRefusals.begin(), kRefusals.end(), whole.refusal) != kRefusals.end(),
            "an unreadable request answered with an unexpected status");
    return;
  }
  require(!whole.method.empty() && !whole.target.empty(), "a request read without its method or target");
  require(whole.body.size() <= small_limits().max_body_size, "a body past the limit was taken");
  for (const auto& [name, value] : whole.headers) require(!name.empty(), "a header field without a name");
}

// --- HTTP responses ---

// A response read as the client reads it (runtime/http/client.cpp): the head with the parser's
// eager reading off, then the body into a small buffer at a time, with no body limit in the parser
// and the client's own bound on what it keeps (read_all).
using ResponseParser = rt::detail::MessageParser<false, boost::beast::http::buffer_body>;

constexpr size_t kResponseHeaderLimit = 1024;
constexpr size_t kResponseBodyBound = 2048;
constexpr size_t kBodyRoom = 7;  // what each read of the body has room for: most bodies come in pieces

struct ResponseOutcome {
  enum class Result { refused, too_large, read } result = Result::refused;
  boost::system::error_code error;  // why it was refused
  int status = 0;
  std::string reason;
  rt::Headers headers;  // as the head left them
  // Only when read:
  std::string body;
  size_t consumed = 0;  // bytes of the input the response took
  bool reusable = false;
  bool trailer_kept = false;  // the headers changed after the head
  bool operator==(const ResponseOutcome& other) const {
    return result == other.result && status == other.status && reason == other.reason &&
           headers == other.headers && body == other.body && consumed == other.consumed &&
           reusable == other.reusable && trailer_kept == other.trailer_kept;
  }
};

rt::Headers headers_of(const ResponseParser& parser) {
  rt::Headers headers;
  for (const auto& field : parser.get()) headers.add(field.name_string(), field.value());
  return headers;
}

// Feeds the chunks as a connection delivers them, until `enough` holds or the read fails: the error,
// none when it holds (or the connection ended where a message framed by its close may end).
template <class Enough>
boost::system::error_code feed_until(ResponseParser& parser, const std::vector<std::string_view>& chunks,
                                     size_t& next, std::string& pending, size_t& consumed, Enough enough) {
  namespace http = boost::beast::http;
  boost::system::error_code ec;
  while (!enough()) {
    if (pending.empty() || ec == http::error::need_more) {
      if (next == chunks.size()) {
        if (!parser.got_some()) return http::error::end_of_stream;
        ec = {};
        parser.put_eof(ec);
        return ec;
      }
      pending.append(chunks[next++]);
    }
    const size_t used = parser.feed(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    consumed += used;
    if (ec == http::error::need_buffer) return {};  // the body's room is full: the caller empties it
    if (ec && ec != http::error::need_more) return ec;
  }
  return {};
}

struct ResponseRead {
  ResponseOutcome outcome;
  size_t head_end = 0;    // where the body begins in the input
  bool bodiless = false;  // the head was the whole response
  bool chunked = false;
  std::optional<std::uint64_t> content_length;
};

ResponseRead read_response(const std::vector<std::string_view>& chunks) {
  using Result = ResponseOutcome::Result;
  ResponseParser parser;
  parser.header_limit(kResponseHeaderLimit);
  parser.body_limit(boost::none);
  ResponseRead read;
  ResponseOutcome& out = read.outcome;
  size_t next = 0;
  std::string pending;
  size_t consumed = 0;
  parser.eager(false);
  out.error = feed_until(parser, chunks, next, pending, consumed, [&] { return parser.is_header_done(); });
  if (out.error || !parser.is_header_done()) return read;
  read.head_end = consumed;
  read.bodiless = parser.is_done();
  read.chunked = parser.chunked();
  if (const auto length = parser.content_length()) read.content_length = *length;
  out.status = parser.get().result_int();
  out.reason = std::string(parser.get().reason());
  out.headers = headers_of(parser);
  if (read.content_length && *read.content_length > kResponseBodyBound) {
    out.result = Result::too_large;  // refused before reading, as the client does
    return read;
  }
  parser.eager(true);
  std::array<char, kBodyRoom> room{};
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = room.data();
    body.size = room.size();
    out.error = feed_until(parser, chunks, next, pending, consumed,
                           [&] { return parser.is_done() || parser.get().body().size == 0; });
    out.body.append(room.data(), room.size() - body.size);
    if (out.body.size() > kResponseBodyBound) {
      out.result = Result::too_large;
      out.body.clear();
      return read;
    }
    if (out.error) return read;
    if (!parser.is_done() && body.size != 0) return read;  // the input ended within the body
  }
  out.result = Result::read;
  out.consumed = consumed;
  out.reusable = parser.connection_reusable();
  out.trailer_kept = headers_of(parser) != out.headers;
  return read;
}

bool bare_lf_in(std::string_view framing) {
  for (size_t at = framing.find('\n'); at != std::string_view::npos; at = framing.find('\n', at + 1))
    if (at == 0 || framing[at - 1] != '\r') return true;
  return false;
}

// The line at `at` without its CRLF, `at` moved past it; a BrokenRule when there is no CRLF, since
// the chunked body it is part of was read whole.
std::string_view next_line(std::string_view input, size_t& at) {
  const size_t end = input.find("\r\n", at);
  require(end != std::string_view::npos, "a chunked body was read that has a line without its CRLF");
  const std::string_view line = input.substr(at, end - at);
  at = end + 2;
  return line;
}

// Checks a chunked body that was read against the input, decoded here apart from the parser: the
// same body, ending where the read ended, its chunk lines and trailer free of a bare LF, and what
// they hold within the header limit the head's fields share with them.
void check_chunked_body(std::string_view input, const ResponseRead& read) {
  size_t at = read.head_end;
  std::string body;
  size_t framing = 0;  // the least the parser counts: the chunk extensions and the trailer's fields
  for (;;) {
    const std::string_view line = next_line(input, at);
    require(!bare_lf_in(line), "a chunk line with a bare LF was read");
    const size_t digits = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
    std::uint64_t size = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + digits, size, 16);
    require(digits > 0 && parsed.ec == std::errc(), "a chunk line without a size was read");
    framing += line.size() - digits;
    if (size == 0) break;
    require(size <= input.size() - at, "a chunk was read past the input");
    body.append(input.substr(at, size));
    at += size;
    require(input.compare(at, 2, "\r\n") == 0, "a chunk was read without the CRLF after it");
    at += 2;
  }
  for (std::string_view line; !(line = next_line(input, at)).empty();) {
    require(!bare_lf_in(line), "a trailer line with a bare LF was read");
    if (line.front() == ' ' || line.front() == '\t') continue;  // obs-fold: counts at least nothing
    const size_t colon = line.find(':');
    require(colon != std::string_view::npos, "a trailer field without a ':' was read");
    framing += colon + rt::strip_optional_whitespace(line.substr(colon + 1)).size() + 3;
  }
  require(body == read.outcome.body, "the chunked body read is not the one sent");
  require(at == read.outcome.consumed, "a chunked response ended elsewhere than the input says");
  size_t head_fields = 0;
  for (const auto& [name, value] : read.outcome.headers) head_fields += name.size() + value.size() + 3;
  require(head_fields + framing <= kResponseHeaderLimit,
          "the head's fields, chunk extensions and trailer went past the header limit together");
}

void http_response_entry(std::string_view input) {
  using Result = ResponseOutcome::Result;
  // As with requests, a head a little past the limit may pass whole and be refused in pieces, and
  // how soon a malformed message is noticed depends on how it arrives.
  const ResponseRead whole = read_response({input});
  const ResponseRead cut = read_response(chunks_of(input));
  const auto refused = [](const ResponseRead& r) { return r.outcome.result == Result::refused; };
  const bool at_the_limit =
      rt::detail::past_header_limit(whole.outcome.error) || rt::detail::past_header_limit(cut.outcome.error);
  require(refused(whole) == refused(cut) || at_the_limit,
          "whether a response is read depends on where the chunks end");
  require(refused(whole) || refused(cut) || whole.outcome == cut.outcome,
          "the response read depends on where the chunks end");
  if (whole.outcome.result != Result::read) return;
  const ResponseOutcome& out = whole.outcome;
  require(!out.trailer_kept, "a trailer field joined the headers");
  require(out.body.size() <= kResponseBodyBound, "a body past its bound was taken");
  require(!bare_lf_in(input.substr(0, whole.head_end)), "a head with a bare LF was read");
  if (whole.bodiless) {
    require(out.body.empty() && out.consumed == whole.head_end, "a response without a body read one");
  } else if (whole.chunked) {
    check_chunked_body(input, whole);
  } else if (whole.content_length) {
    require(out.body == input.substr(whole.head_end, *whole.content_length) &&
                out.consumed == whole.head_end + *whole.content_length,
            "the body read is not the one its Content-Length frames");
  } else {
    require(out.body == input.substr(whole.head_end) && out.consumed == input.size(),
            "a body framed by the close is not the rest of the input");
  }
}

// --- A2A requests ---

void a2a_request_entry(std::string_view input) {
  a2a::ParsedRequest parsed = a2a::parse_request(input);
  if (auto* refused = std::get_if<a2a::JsonRpcErrorResponse>(&parsed)) {
    rt::dump_json(refused->to_value(), rt::JsonDumpOptions::wire());  // an error reply is always writable
    return;
  }
  const a2a::A2ARequest& request = std::get<a2a::A2ARequest>(parsed);
  const std::string written = rt::dump_json(request.to_value(), rt::JsonDumpOptions::wire());
  // The written form leaves out what is null, so it is compared from there on.
  a2a::ParsedRequest again = a2a::parse_request(written);
  require(std::holds_alternative<a2a::A2ARequest>(again), "a request as the client writes it is refused");
  require(rt::dump_json(std::get<a2a::A2ARequest>(again).to_value(), rt::JsonDumpOptions::wire()) == written,
          "a request written and read again is another");
}

// --- MCP lines ---

struct LinesOutcome {
  std::vector<std::string> messages;  // as written back
  std::vector<std::string> problems;
  std::vector<int64_t> codes;
  std::vector<std::optional<mcp::RequestId>> ids;
  std::vector<mcp::RequestId> lost;  // the responses whose ids were read from what was skipped
  bool operator==(const LinesOutcome&) const = default;
};

void take(mcp::ReceivedMessages received, LinesOutcome& out) {
  for (const mcp::JsonRpcMessage& message : received.messages)
    out.messages.push_back(mcp::serialize_message(message));
  out.problems.insert(out.problems.end(), received.problems.begin(), received.problems.end());
  out.codes.insert(out.codes.end(), received.problem_codes.begin(), received.problem_codes.end());
  out.ids.insert(out.ids.end(), received.problem_ids.begin(), received.problem_ids.end());
  for (const mcp::LostResponse& lost : received.lost_responses) out.lost.push_back(lost.id);
}

LinesOutcome read_lines(const std::vector<std::string_view>& chunks) {
  mcp::LineDecoder decoder(512);
  LinesOutcome out;
  for (std::string_view chunk : chunks) take(decoder.feed(chunk), out);
  take(decoder.finish(), out);
  require(decoder.pending_bytes() == 0, "the decoder holds bytes after the end");
  return out;
}

void mcp_lines_entry(std::string_view input) {
  const LinesOutcome whole = read_lines({input});
  require(read_lines(chunks_of(input)) == whole, "the messages depend on where the chunks end");
  for (const std::string& written : whole.messages) {
    mcp::ReceivedMessages again = mcp::parse_messages(written);
    require(again.problems.empty() && again.messages.size() == 1, "a message written back is refused");
    require(mcp::serialize_message(again.messages.front()) == written,
            "a message written back reads as another");
  }
}

// --- Tool schemas ---

// Bounds well below the defaults, so that what an input costs past the steps it pays for is what
// makes it slow, and so that the error text is cut often; the patterns' memory is given where the
// schema is converted, so that their compiling is bounded too.
lc::ToolSchemaLimits small_check_limits() {
  lc::ToolSchemaLimits limits;
  limits.max_check_steps = 10'000 * lc::ToolSchemaLimits::STEPS_PER_VALUE;
  limits.max_check_depth = 64;
  limits.max_error_text = 256;
  limits.max_pattern_memory = 1 << 20;
  return limits;
}

size_t digits_of(size_t n) { return std::to_string(n).size(); }

// A refusal's text: a ValidationError's within max_error_text and the tail that says how many
// errors it leaves out; another ValueError quotes the peer's texts (the schema's title, a
// reference) only as excerpts, two at most.
void check_refusal_text(const rt::ValueError& refusal, const lc::ToolSchemaLimits& limits) {
  const size_t size = std::strlen(refusal.what());
  if (const auto* invalid = dynamic_cast<const rt::ValidationError*>(&refusal)) {
    const size_t tail = std::string_view("\n...  more not shown (max_error_text  bytes)").size() +
                        digits_of(invalid->errors().size()) + digits_of(limits.max_error_text);
    require(size <= limits.max_error_text + tail, "a refusal's text is past max_error_text");
    return;
  }
  constexpr size_t kExcerptBytes = 4 * rt::utf8::kExcerptLength + rt::utf8::kExcerptCut.size();
  require(size <= 2 * kExcerptBytes + 200, "a refusal of the check quotes more than excerpts");
}

// What refusal() finds in an expression, the constructor refuses with the same words.
void check_pattern_refusal(const std::string& expression) {
  const std::optional<std::string> refusal = lc::TextPattern::refusal(expression);
  if (!refusal) return;  // compiling may refuse more, which refusal() does not promise to find
  try {
    lc::TextPattern pattern(expression);
  } catch (const rt::ValueError& e) {
    require(e.what() == *refusal, "a pattern is refused in other words than refusal() gives");
    return;
  }
  throw BrokenRule("a pattern refusal() refuses compiles");
}

void each_pattern(const rt::Value& value) {
  if (value.is_list())
    for (const rt::Value& item : value.as_list()) each_pattern(item);
  if (!value.is_map()) return;
  for (const auto& [key, item] : value.as_map()) {
    if (key == "pattern" && item.is_text()) check_pattern_refusal(item.as_text());
    each_pattern(item);
  }
}

void tool_schema_entry(std::string_view input) {
  rt::Value framed;
  try {
    framed = rt::parse_json(input, rt::JsonParseOptions::wire());
  } catch (const rt::ValueError&) {
    return;
  }
  if (!framed.is_list()) return;
  const rt::List& parts = framed.as_list();
  if (parts.empty() || parts.size() > 2 || !parts[0].is_map()) return;
  // A model's arguments that are not an object never reach the check.
  if (parts.size() == 2 && !parts[1].is_map()) return;
  each_pattern(parts[0]);

  const lc::ToolSchemaLimits limits = small_check_limits();
  std::optional<lc::ToolSchema> schema;
  try {
    schema = lc::ToolSchema::from_json_schema(parts[0].as_map(), limits);
  } catch (const rt::Error&) {
    return;
  } catch (const std::exception& e) {
    throw BrokenRule(std::string("a schema was refused with other than an ordinary error: ") + e.what());
  }
  try {
    schema->validate(parts.size() == 2 ? parts[1].as_map() : rt::Map{});
  } catch (const rt::ValueError& e) {
    check_refusal_text(e, limits);
  } catch (const std::exception& e) {
    throw BrokenRule(std::string("arguments were refused with other than a ValueError: ") + e.what());
  }
}

constexpr std::array kEntries{
    Entry{"json", json_text_entry},
    Entry{"sse", sse_stream_entry},
    Entry{"sse_reader", sse_reader_entry},
    Entry{"http_request", http_request_entry},
    Entry{"http_response", http_response_entry},
    Entry{"a2a_request", a2a_request_entry},
    Entry{"mcp_lines", mcp_lines_entry},
    Entry{"tool_schema", tool_schema_entry},
};

}  // namespace

std::span<const Entry> entries() { return kEntries; }

const Entry& entry(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return e;
  throw std::out_of_range("no fuzz entry " + std::string(name));
}

}  // namespace ornil::fuzz
