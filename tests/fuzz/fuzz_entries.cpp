#include "tests/fuzz/fuzz_entries.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/a2a/types/a2a_request.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/http/detail/request_head.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fuzz {

namespace rt = ornil::rt;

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

constexpr std::array kEntries{
    Entry{"json", json_text_entry},
    Entry{"sse", sse_stream_entry},
    Entry{"sse_reader", sse_reader_entry},
    Entry{"http_request", http_request_entry},
    Entry{"a2a_request", a2a_request_entry},
    Entry{"mcp_lines", mcp_lines_entry},
};

}  // namespace

std::span<const Entry> entries() { return kEntries; }

const Entry& entry(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return e;
  throw std::out_of_range("no fuzz entry " + std::string(name));
}

}  // namespace ornil::fuzz
