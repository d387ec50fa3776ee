// Lines of a streamed body as they arrive: LineReader pulls a response's chunks through a
// LineSplitter (runtime/text/line_splitter.hpp) one line at a time, reading a chunk only when no
// complete line is waiting. Readers of line-based bodies (NDJSON, server-sent events) sit on it
// instead of splitting text themselves.
//
//   LineReader lines(co_await client.stream({"POST", url, headers, body}));
//   while (auto line = co_await lines.next_line()) handle(*line);
//
// Lines end as LineSplitter says; a line longer than the cap raises ValueError. With a StreamBound,
// every byte of the body counts against it, blank lines and lines the caller drops alike: past it,
// the bound's ValueError, the lines of the chunk that took it past dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runtime/http/client.hpp"
#include "runtime/http/stream_bound.hpp"
#include "runtime/text/line_splitter.hpp"

namespace ornil::rt {

class LineReader {
 public:
  explicit LineReader(HttpResponseStream response, std::size_t max_line_size = DEFAULT_MAX_LINE_SIZE,
                      StreamBound total = {});

  // The next line, or none at the end of the body. Errors of the body's reading pass on as the
  // stream raises them; ValueError for a line over the cap.
  boost::asio::awaitable<std::optional<std::string>> next_line();

  HttpResponseStream& response() noexcept { return response_; }

 private:
  HttpResponseStream response_;
  LineSplitter splitter_;
  StreamBound total_;
};

}  // namespace ornil::rt
