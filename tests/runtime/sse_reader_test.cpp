/*
 * Drives SseReader with a client and a scripted peer that sends one fixed reply, then compares
 * what came out with what was sent. Both stream tests go through read_reply, which runs the peer,
 * the client and the reader on one io_context, drains the reader and returns a Read that outlives
 * them. The cases cover a normal end, a body cut short, the limit on one event and the bound on
 * the whole body. The media type test needs no connection.
 */
#include "runtime/http/sse_reader.hpp"

#include <gtest/gtest.h>

#include "tests/runtime/http_test_support.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::RawPeer;

// What a reader made of one scripted reply: its events up to the end or the failure, and the failure.
struct Read {
  std::vector<SseEvent> events;
  std::string opening;
  std::string failure;  // "ConnectionError", "ValueError" or empty
  std::string failure_text;
  bool none_after_end = false;
};

// max_event_size limits a single event and total limits the whole body; a default StreamBound sets
// no bound. An exception of a type not caught below leaves through run() and fails the test, so it
// cannot pass for a recorded failure.
Read read_reply(const std::string& reply, std::size_t max_event_size, StreamBound total = {}) {
  asio::io_context io;
  RawPeer peer(io, [reply](tcp::socket& s) -> asio::awaitable<void> {
    co_await testing::read_head(s);
    co_await testing::write_text(s, reply);
  });
  HttpClientOptions options;
  options.read_timeout = std::chrono::seconds(5);
  HttpClient client(options);
  // The closure has a name because the coroutine reaches its captures through it after each
  // suspension; it must live until run() returns.
  auto read = [&]() -> asio::awaitable<Read> {
    // Outside the try block, so a request that fails before its stream opens is not recorded as a
    // failure of the reader.
    SseReader events(co_await client.stream({"GET", peer.url()}), max_event_size, total);
    Read out;
    try {
      while (std::optional<SseEvent> event = co_await events.next()) out.events.push_back(std::move(*event));
    } catch (const ConnectionError&) {
      out.failure = "ConnectionError";
    } catch (const ValueError& error) {
      out.failure = "ValueError";
      out.failure_text = error.what();
    }
    // Asked after an end and after a failure alike: the reader must answer nullopt again, neither
    // throwing a second time nor reading on.
    out.none_after_end = !(co_await events.next());
    out.opening = events.opening();
    co_return out;
  };
  return testing::run(io, read());
}

// The length is counted from the body, so the end of the reply is a complete body. Cases about a
// body that breaks off write their own header.
std::string reply_with(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SseReader, ReadsEventsToTheEndOrTheFailure) {
  const std::string two = "data: a\n\nevent: e\ndata: tail";
  // A 312-byte body that begins with a 302-byte comment line: the expected opening is thus raw
  // body text, including what the parser drops, and not event data.
  const std::string long_body = ": " + std::string(300, 'x') + "\ndata: b\n\n";
  struct Case {
    const char* name;
    std::string reply;
    std::size_t limit;
    std::vector<std::string> data;
    std::string failure;
    std::string opening;
  } cases[] = {
      {"events, the last without its blank line", reply_with(two), 1024, {"a", "tail"}, "", two},
      {"the opening keeps the first bytes only",
       reply_with(long_body),
       1024,
       {"b"},
       "",
       long_body.substr(0, SseReader::kOpeningSize)},
      {"a body cut short drops the open event",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ndata: a\n\ndata: cut",
       1024,
       {"a"},
       "ConnectionError",
       "data: a\n\ndata: cut"},
      {"an event past the limit",
       reply_with("data: a\n\ndata: " + std::string(200, 'y') + "\n\n"),
       100,
       {"a"},
       "ValueError",
       ""},
      {"a line past the limit", reply_with(std::string(200, ':')), 100, {}, "ValueError", ""},
      {"a trailer past the header limit",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
       "9\r\ndata: a\n\n\r\n0\r\nX-Trailer: " +
           std::string(70000, 't') + "\r\n\r\n",
       1024,
       {"a"},
       "ConnectionError",
       "data: a\n\n"},
  };
  for (const Case& c : cases) {
    Read got = read_reply(c.reply, c.limit);
    std::vector<std::string> data;
    for (const SseEvent& event : got.events) data.push_back(event.data);
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(got.failure, c.failure) << c.name;
    EXPECT_TRUE(got.none_after_end) << c.name;
    // An empty expectation means the opening is not compared, as in the two ValueError cases.
    if (!c.opening.empty()) {
      EXPECT_EQ(got.opening, c.opening) << c.name;
    }
  }
}

TEST(SseReader, CountsEveryByteOfTheBodyAgainstItsBound) {
  // Events that all carry data, as a model's chunks without text do: no event or filler limit fires.
  std::string body;
  while (body.size() < 4000) body += "data: {\"choices\":[{\"index\":0,\"delta\":{}}]}\n\n";
  // One event takes 44 bytes, so the loop stops at 91 events and 4004 bytes, and the division is
  // exact.
  const std::size_t events = body.size() / std::string("data: {\"choices\":[{\"index\":0,\"delta\":{}}]}\n\n").size();

  Read unbounded = read_reply(reply_with(body), 1024);
  EXPECT_EQ(unbounded.failure, "");
  EXPECT_EQ(unbounded.events.size(), events);

  // The bound is inclusive: 4004 bytes against a bound of 4004 still end normally.
  Read at_bound = read_reply(reply_with(body), 1024, StreamBound(body.size(), "max_stream_size"));
  EXPECT_EQ(at_bound.failure, "");
  EXPECT_EQ(at_bound.events.size(), events);

  // One byte less, 4003, must fail, and the message must carry the name and size given to this
  // StreamBound.
  Read past = read_reply(reply_with(body), 1024, StreamBound(body.size() - 1, "max_answer_size"));
  EXPECT_EQ(past.failure, "ValueError");
  EXPECT_EQ(past.failure_text,
            "a streamed reply sent more than max_answer_size (" + std::to_string(body.size() - 1) + " bytes)");
  EXPECT_LT(past.events.size(), events);
  EXPECT_TRUE(past.none_after_end) << "nothing is read past the bound";
}

TEST(MediaType, ComparesTypeAndSubtypeOnly) {
  struct Case {
    const char* content_type;  // nullptr: no Content-Type at all
    bool is_event_stream;
  } cases[] = {
      {"text/event-stream", true},
      {"Text/Event-Stream", true},
      {"text/event-stream; charset=utf-8", true},
      {" text/event-stream ;", true},
      {"text/event-streams", false},
      {"application/json", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    Headers headers;
    // A null case leaves the header out altogether, while the "" case sets it to an empty value;
    // neither may match.
    if (c.content_type) headers.set("Content-Type", c.content_type);
    EXPECT_EQ(has_media_type(headers, "text/event-stream"), c.is_event_stream)
        << (c.content_type ? c.content_type : "(none)");
  }
}

}  // namespace
}  // namespace ornil::rt
