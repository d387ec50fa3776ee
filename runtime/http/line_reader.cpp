/*
 * Hands out a line already waiting in the splitter, or else feeds it chunk after chunk until one
 * is complete or the body ends.
 */
#include "runtime/http/line_reader.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::rt {

// The label must read response_, since the parameter has been moved from; response_ is declared
// first and so is ready.
LineReader::LineReader(HttpResponseStream response, std::size_t max_line_size, StreamBound total)
    : response_(std::move(response)),
      splitter_(max_line_size, "the response from " + response_.url()),
      total_(std::move(total)) {}

boost::asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    if (auto line = splitter_.next()) co_return line;
    auto chunk = co_await response_.next_chunk();
    if (!chunk) {
      splitter_.finish();
      co_return splitter_.next();
    }
    total_.count(chunk->size());
    splitter_.feed(*chunk);
  }
}

}  // namespace ornil::rt
