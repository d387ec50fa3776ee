/*
 * Checks that text arriving in chunks of any size comes out as whole lines, first on LineSplitter
 * alone and then on LineReader over a real HTTP stream. The splitter is driven by hand: feed a
 * chunk, drain next() until it gives nothing, and call finish() once the input has ended. The
 * reader test runs a server and a client on one io_context, and an Event shared by both proves
 * that a line is handed out while the rest of the body is still unsent.
 */
#include "runtime/http/line_reader.hpp"

#include <gtest/gtest.h>

#include "runtime/async/sync.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/errors.hpp"
#include "tests/runtime/http_test_support.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;

// Drains the splitter after each chunk, as a streaming caller would. A chunk of zero would never
// advance the loop, so it must be at least 1.
std::vector<std::string> split_in_chunks(const std::string& text, std::size_t chunk, std::size_t cap = 100) {
  LineSplitter splitter(cap);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < text.size(); i += chunk) {
    splitter.feed(std::string_view(text).substr(i, chunk));
    while (auto line = splitter.next()) lines.push_back(std::move(*line));
  }
  // Tells the splitter that no more text will come, so an unended last line, such as "last" in
  // "a\nlast", can come out in the drain below.
  splitter.finish();
  while (auto line = splitter.next()) lines.push_back(std::move(*line));
  return lines;
}

TEST(LineSplitter, SplitsAtEveryLineEndWhateverTheChunkSizes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"mixed", "a\r\n\rb\nc", {"a", "", "b", "c"}},
      {"blank lines kept", "\n\na\n\n", {"", "", "a", ""}},
      {"last line without its end", "a\nlast", {"a", "last"}},
      {"CR then LF-only line", "a\r\n\nb", {"a", "", "b"}},
      {"empty input", "", {}},
      {"line at the cap", std::string(100, 'x') + "\n", {std::string(100, 'x')}},
  };
  for (const auto& c : cases) {
    // In chunks of 1 byte a "\r\n" is cut between two feeds and must still count as one line end;
    // 1000 puts each text into a single feed.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
      EXPECT_EQ(split_in_chunks(c.text, chunk), c.lines) << c.name << " in chunks of " << chunk;
    }
  }
}

TEST(LineSplitter, ALineOverTheCapFailsOnceItPassesTheCap) {
  // With its line end, and without one ever coming: the splitter does not wait for the end.
  for (const std::string& text : {std::string(101, 'x') + "\n", std::string(101, 'x')}) {
    LineSplitter splitter(100, "the test body");
    splitter.feed("ok\n" + text);
    // next() hands lines out in order, so the short line is not lost to the error that the same
    // feed brings on.
    EXPECT_EQ(splitter.next(), "ok");  // lines before the long one still come out
    try {
      splitter.next();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "a line of the test body is longer than the limit of 100 bytes");
    }
  }
}

TEST(LineReader, HandsOutEachLineBeforeTheNextChunkIsSent) {
  asio::io_context io;
  HttpServer server(io.get_executor());
  auto release = std::make_shared<Event>();
  server.route_stream("GET", "/lines",
                      [release](const HttpServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
                        co_await w.write("first\nsec");
                        co_await release->wait();
                        co_await w.write("ond\r");
                        co_await w.write("\nthird");
                      });
  server.start();
  auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/lines";
  auto read = [&]() -> asio::awaitable<std::vector<std::string>> {
    HttpClient client;
    LineReader lines(co_await client.stream({"GET", url}));
    std::vector<std::string> got;
    // Waiting here before setting the event matters: a reader that held lines back until the body
    // was complete would never return from this call.
    got.push_back(*co_await lines.next_line());  // the server holds the rest back until then
    release->set();
    while (auto line = co_await lines.next_line()) got.push_back(*line);
    co_return got;
  };
  EXPECT_EQ(testing::run(io, read()), (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
}  // namespace ornil::rt
