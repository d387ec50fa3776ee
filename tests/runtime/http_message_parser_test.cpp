// The parser of a peer's message fed as a connection delivers it, in two reads cut anywhere: how the
// bytes arrive decides when Beast sees a line whole, and so whether it would wait for a CRLF that
// never comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "runtime/http/detail/request_head.hpp"

namespace ornil::rt {
namespace {

namespace http = boost::beast::http;

struct Outcome {
  boost::system::error_code error;  // need_more: the parser still waits for bytes
  bool done = false;
  std::string body;
};

// Feeds `bytes` cut at `cut` as two reads; the parser is fed again while it takes something.
Outcome read_cut_at(const std::string& bytes, std::size_t cut) {
  detail::RequestParser parser;
  detail::limit_request(parser, HttpServerOptions{});
  Outcome out;
  std::string unparsed;
  for (const std::string& read : {bytes.substr(0, cut), bytes.substr(cut)}) {
    unparsed += read;
    out.error = http::error::need_more;
    while (!parser.is_done() && !unparsed.empty()) {
      const std::size_t used = parser.feed(boost::asio::buffer(unparsed), out.error);
      unparsed.erase(0, used);
      if (out.error) break;
    }
    if (out.error && out.error != http::error::need_more) return out;
  }
  out.done = parser.is_done();
  if (out.done) out.body = parser.get().body();
  return out;
}

// A line that ends in a bare LF, in the head, a chunk line or the trailer, is refused (400) as soon
// as its bytes are in, wherever the reads are cut: Beast, which ends a line at its CRLF, would have
// waited for more. An LF in a body is data.
TEST(HttpMessageParser, ALineEndingInABareLfIsRefusedAtOnceWhereverTheReadsAreCut) {
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* body;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"head fields", post + "X-Field: a\nContent-Length: 2\n\n{}", nullptr},
      {"the end of the head", post + "Content-Length: 2\r\n\n{}", nullptr},
      {"chunk lines", chunked + "2\n{}\n0\n\n", nullptr},
      {"the last chunk", chunked + "2\r\n{}\r\n0\n\r\n", nullptr},
      {"a trailer field", chunked + "2\r\n{}\r\n0\r\nX-Trailer: t\n\r\n", nullptr},
      {"the end of the trailer", chunked + "2\r\n{}\r\n0\r\n\n", nullptr},
      {"LFs in a chunk's data", chunked + "3\r\n{\n}\r\n1\r\n\n\r\n0\r\nX-Trailer: t\r\n\r\n", "{\n}\n"},
      {"LFs in a body framed by its length", post + "Content-Length: 3\r\n\r\n{\n}", "{\n}"},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      const Outcome got = read_cut_at(c.bytes, cut);
      if (c.body) {
        EXPECT_TRUE(got.done) << c.name << ", cut at " << cut << ": " << got.error.message();
        EXPECT_EQ(got.body, c.body) << c.name << ", cut at " << cut;
      } else {
        EXPECT_NE(got.error, http::error::need_more) << c.name << ", cut at " << cut;
        EXPECT_EQ(detail::refusal_status(got.error), 400)
            << c.name << ", cut at " << cut << ": " << got.error.message();
      }
    }
  }
}

}  // namespace
}  // namespace ornil::rt
