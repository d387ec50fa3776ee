// Lines of a streamed body as they arrive: LineSplitter is the pure text transform (chunks in, lines
// out), LineReader pulls a response's chunks through it one line at a time, reading a chunk only
// when no complete line is waiting. Readers of line-based bodies (NDJSON, server-sent events) sit on
// these instead of splitting text themselves.
//
//   LineReader lines(co_await client.stream({"POST", url, headers, body}));
//   while (auto line = co_await lines.next_line()) handle(*line);
//
// A line ends at LF, CRLF or a lone CR; a CRLF split between two chunks is one line end. The line end
// is not part of the line, and blank lines are lines too. At the end of the input a last line
// without its line end is still a line. A line longer than the cap raises ValueError as soon as it
// passes the cap, line end or not, so a peer that never ends a line cannot make the reader hold its
// whole body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runtime/http/client.hpp"

namespace ornil::rt {

inline constexpr std::size_t DEFAULT_MAX_LINE_SIZE = 8 * 1024 * 1024;

class LineSplitter {
 public:
  // `source` names the input in the error for a line over the cap ("the response from <url>").
  explicit LineSplitter(std::size_t max_line_size = DEFAULT_MAX_LINE_SIZE, std::string source = "the input");

  void feed(std::string_view chunk);
  // Ends the input: what follows the last line end becomes the last line.
  void finish() noexcept { finished_ = true; }

  // The next complete line, or none until more is fed (after finish(): none at the end). Raises
  // ValueError for a line over the cap.
  std::optional<std::string> next();

  std::size_t max_line_size() const noexcept { return max_line_size_; }

 private:
  [[noreturn]] void too_long() const;

  std::size_t max_line_size_;
  std::string source_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread text begins
  std::size_t scanned_ = 0;  // how far past start_ no line end was found
  bool skip_lf_ = false;     // the last line ended with a CR: an LF that comes next belongs to it
  bool finished_ = false;
};

class LineReader {
 public:
  explicit LineReader(HttpResponseStream response, std::size_t max_line_size = DEFAULT_MAX_LINE_SIZE);

  // The next line, or none at the end of the body. Errors of the body's reading pass on as the
  // stream raises them; ValueError for a line over the cap.
  boost::asio::awaitable<std::optional<std::string>> next_line();

  HttpResponseStream& response() noexcept { return response_; }

 private:
  HttpResponseStream response_;
  LineSplitter splitter_;
};

}  // namespace ornil::rt
