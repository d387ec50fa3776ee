/*
 * Drains a stream to its end, printing as items arrive and passing each to the ReportedFailure,
 * which the caller asks afterwards; a noted failure therefore does not stop the printing.
 */
#include "examples/common/printed_stream.hpp"

#include <optional>

#include "runtime/text/terminal_text.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;

rt::Awaitable<std::string> print_text_items(rt::AsyncStream<rt::Value> stream, ReportedFailure& failure,
                                            std::ostream& out) {
  std::string texts;
  while (std::optional<rt::Value> item = co_await stream.next()) {
    if (item->is_text()) {
      out << rt::terminal_text(item->as_text()) << std::flush;
      texts += item->as_text();
    }
    // Outside the text test because the error mapping is not text and would otherwise go unnoted.
    failure.note_stream_item(*item);
  }
  co_return texts;
}

rt::Awaitable<void> print_kit_items(rt::AsyncStream<rt::Value> stream, ReportedFailure& failure,
                                    std::ostream& out) {
  while (std::optional<rt::Value> item = co_await stream.next()) {
    out << rt::terminal_text(item->str()) << std::flush;
    failure.note_kit_stream_item(*item);
  }
}

}  // namespace ornil_agents::examples::common
