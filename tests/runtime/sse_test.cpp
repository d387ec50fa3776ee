#include "runtime/http/sse.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace {

struct ParseCase {
  const char* name;
  std::string stream;
  std::vector<SseEvent> events;  // including what finish() dispatches
};

std::vector<SseEvent> parse_in_chunks(const std::string& stream, std::size_t chunk) {
  SseParser parser;
  std::vector<SseEvent> out;
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    for (auto& e : parser.feed(std::string_view(stream).substr(i, chunk))) out.push_back(std::move(e));
  }
  if (auto last = parser.finish()) out.push_back(std::move(*last));
  return out;
}

TEST(SseParser, FollowsTheEventStreamFormatWhateverTheChunkSizes) {
  const std::vector<ParseCase> cases = {
      {"single event", "data: hello\n\n", {{"message", "hello", "", {}}}},
      {"multi-line data joined by LF", "data: a\ndata: b\ndata:\n\n", {{"message", "a\nb\n", "", {}}}},
      {"named event with id", "event: update\nid: 7\ndata: x\n\n", {{"update", "x", "7", {}}}},
      {"id carries over",
       "id: 1\ndata: a\n\ndata: b\n\n",
       {{"message", "a", "1", {}}, {"message", "b", "1", {}}}},
      {"retry sets the reconnection time", "retry: 1500\ndata: a\n\n", {{"message", "a", "", 1500}}},
      {"bad retry ignored", "retry: 15x\ndata: a\n\n", {{"message", "a", "", {}}}},
      {"comments ignored", ": ping\n\n:another\ndata: a\n\n", {{"message", "a", "", {}}}},
      {"CRLF line ends", "event: e\r\ndata: a\r\n\r\n", {{"e", "a", "", {}}}},
      {"CR line ends", "data: a\rdata: b\r\r", {{"message", "a\nb", "", {}}}},
      {"field without colon", "data\n\n", {{"message", "", "", {}}}},
      {"only one leading space stripped", "data:  two\n\n", {{"message", " two", "", {}}}},
      {"no space after colon", "data:x\n\n", {{"message", "x", "", {}}}},
      {"value keeps further colons", "data: a:b: c\n\n", {{"message", "a:b: c", "", {}}}},
      {"BOM at start skipped",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {{"message", "a", "", {}}}},
      {"unknown field ignored", "foo: bar\ndata: a\n\n", {{"message", "a", "", {}}}},
      {"block without data not dispatched", "event: e\nid: 3\n\ndata: a\n\n", {{"message", "a", "3", {}}}},
      {"id with NUL ignored", std::string("id: a\0b\ndata: x\n\n", 18), {{"message", "x", "", {}}}},
      {"last event without blank line",
       "data: a\n\ndata: tail",
       {{"message", "a", "", {}}, {"message", "tail", "", {}}}},
      {"last event ended by a line end only", "event: e\ndata: tail\n", {{"e", "tail", "", {}}}},
      {"empty stream", "", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
      EXPECT_EQ(parse_in_chunks(c.stream, chunk), c.events) << c.name << " in chunks of " << chunk;
    }
  }
}

TEST(SseParser, KeepsTheStreamStateAcrossEvents) {
  SseParser parser;
  parser.feed("retry: 300\nid: x\n\n");
  EXPECT_EQ(parser.retry(), 300);
  EXPECT_EQ(parser.last_event_id(), "x");
  EXPECT_EQ(parser.feed("data: a\n\n"), (std::vector<SseEvent>{{"message", "a", "x", {}}}));
  EXPECT_EQ(parser.finish(), std::nullopt);
}

// The limit holds wherever the event grows past it: in a line, in the data joined so far, or in the
// last line, which only finish() reads.
TEST(SseParser, RefusesAnEventPastItsLimitWhereverItGrows) {
  for (const char* stream :
       {"data: 12345678901\n\n", "data: 123456\ndata: 78901\n\n", "data: 123456\ndata: 78901",
        ": a comment longer than the limit\n", "id: 12345678901\ndata\n\n"}) {
    SCOPED_TRACE(stream);
    SseParser parser(10);
    EXPECT_EQ(parser.feed("data: ok\n\n"), (std::vector<SseEvent>{{"message", "ok", "", {}}}));
    EXPECT_TRUE(parser.feed(stream).empty());
    EXPECT_THROW(parser.finish(), ValueError);
  }
}

// A reader skips what carries no data, so a stream of nothing else would keep it busy for ever:
// what comes between two events with data counts against the event limit, whatever its kind.
TEST(SseParser, RefusesAStreamOfFillerPastTheLimitBetweenEventsWithData) {
  for (const char* filler : {":\n\n", ":\n", "id: x\n\n", "data:\n\n", "event: e\ndata:\n\n", "\n",
                             "retry: 5\nfoo: bar\n\n"}) {
    SCOPED_TRACE(filler);
    std::string forty;
    while (forty.size() < 40) forty += filler;
    SseParser below(64);
    for (int i = 0; i < 100; ++i) {
      below.feed(forty);
      ASSERT_EQ(below.feed("data: a\n\n").size(), 1u);
    }
    SseParser past(64);
    EXPECT_EQ(past.feed("data: a\n\n" + forty).front().data, "a");
    past.feed(forty);
    try {
      past.finish();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "a server-sent event stream sent more than 64 bytes without an event's data");
    }
  }
}

// An id line may be as long as the event limit, and every later event carries that id: a stream
// of empty events after it must cost per event what the event costs to send, not the id's size.
TEST(SseParser, EventsAfterALongIdShareItsText) {
  const std::string id(64 * 1024, 'i');
  std::string stream = "id: " + id + "\n";
  for (int i = 0; i < 1000; ++i) stream += "data\n\n";
  SseParser parser(2 * id.size());  // the id and the empty events after it are within the filler's bound
  const std::vector<SseEvent> events = parser.feed(stream);
  ASSERT_EQ(events.size(), 1000u);
  EXPECT_EQ(events.back().id, id);
  const char* text = std::string_view(events.front().id).data();
  for (const SseEvent& event : events) ASSERT_EQ(std::string_view(event.id).data(), text);
}

// A chunk of the shortest events after a long id: the buffer parses one slice of it at a time, so
// only that slice's events wait at once, however large the chunk.
TEST(SseEventBuffer, HoldsTheEventsOfOneSliceAtATime) {
  const std::string id(64 * 1024, 'i');
  SseEventBuffer buffer(2 * id.size());
  buffer.feed("id: " + id + "\n");
  EXPECT_EQ(buffer.take(), std::nullopt);
  std::string chunk;
  for (int i = 0; i < 3000; ++i) chunk += "data\n\n";
  buffer.feed(chunk);
  std::size_t taken = 0;
  std::size_t most_waiting = 0;
  SseEventId last_id;
  while (std::optional<SseEvent> event = buffer.take()) {
    ++taken;
    most_waiting = std::max(most_waiting, buffer.waiting() + 1);
    last_id = event->id;
  }
  EXPECT_EQ(taken, 3000u);
  EXPECT_EQ(last_id, id);
  EXPECT_EQ(most_waiting, buffer.max_waiting());
  EXPECT_EQ(buffer.max_waiting(), SseEventBuffer::kSliceSize / 6 + 1);
  EXPECT_FALSE(buffer.ended());
  buffer.feed("data: tail");
  EXPECT_EQ(buffer.take(), std::nullopt);
  buffer.end();
  EXPECT_EQ(buffer.take()->data, "tail");
  EXPECT_EQ(buffer.take(), std::nullopt);
  EXPECT_TRUE(buffer.ended());
}

// Past the limit the events before the oversized one are still taken, then ValueError, then
// nothing: the buffer has ended whichever way the body goes on.
TEST(SseEventBuffer, EndsAtAnEventPastTheLimit) {
  SseEventBuffer buffer(10, 4);
  buffer.feed("data: a\n\ndata: 12345678901\n\ndata: b\n\n");
  EXPECT_EQ(buffer.take()->data, "a");
  EXPECT_THROW(buffer.take(), ValueError);
  EXPECT_TRUE(buffer.ended());
  EXPECT_EQ(buffer.take(), std::nullopt);
}

TEST(SseWriter, FormatsEventsThatTheParserReadsBack) {
  const std::vector<SseEvent> events = {
      {"", "hello", "", {}},
      {"update", "line one\nline two\r\nline three", "42", 2000},
      {"", "", "", {}},
      {"", "ends with newline\n", "", {}},
  };
  for (const auto& event : events) {
    std::string wire = format_sse_event(event);
    SseParser parser;
    auto parsed = parser.feed(wire);
    ASSERT_EQ(parsed.size(), 1u) << wire;
    SseEvent want = event;
    if (want.event.empty()) want.event = "message";
    // Any line break in data comes back as LF.
    std::string data;
    for (std::size_t i = 0; i < event.data.size(); ++i) {
      if (event.data[i] == '\r' && i + 1 < event.data.size() && event.data[i + 1] == '\n') continue;
      data += event.data[i] == '\r' ? '\n' : event.data[i];
    }
    want.data = data;
    EXPECT_EQ(parsed[0], want) << wire;
  }
  EXPECT_EQ(format_sse_event({"e", "a\nb", "1", {}}), "event: e\nid: 1\ndata: a\ndata: b\n\n");
  EXPECT_EQ(format_sse_comment("ping"), ": ping\n\n");
  EXPECT_EQ(format_sse_comment("a\r\nb\rc\n"), ": a\n: b\n: c\n: \n\n");  // each line a comment of its own
  EXPECT_THROW(format_sse_event({"bad\nname", "x", "", {}}), ValueError);
  EXPECT_THROW(format_sse_event({"", "x", "bad\rid", {}}), ValueError);
}

}  // namespace
}  // namespace ornil::rt
