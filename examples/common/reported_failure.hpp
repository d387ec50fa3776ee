// A run that reports its failure in what it gives back instead of raising it: the program prints
// what the run gave as it always does, and then ends with that failure (its one line and exit 1,
// program.hpp), so a failed run never looks like a successful one.
//
//   ReportedFailure failure;
//   while (auto item = co_await stream.next()) {
//     if (item->is_text()) std::cout << item->as_text() << std::flush;
//     failure.note_stream_item(*item);
//   }
//   std::cout << "\n--- End ---\n";
//   failure.raise_if_any();   // RuntimeError "Streaming failed: ..." when the stream ended so
//
// The first failure noted is the one raised.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "runtime/value/value.hpp"

namespace ornil_agents::examples::common {

class ReportedFailure {
 public:
  // A graph agent's stream item: the mapping {"error": text} a failed stream ends with.
  void note_stream_item(const ornil::rt::Value& item);
  // A kit agent's stream item: the text it ends a failed stream with ("Error in streaming: ",
  // "Error in streaming setup: " or "Unexpected error in arun_stream setup: " and the reason).
  void note_kit_stream_item(const ornil::rt::Value& item);
  // A kit agent's run result: one holding "error" (its "output" says what failed).
  void note_kit_result(const ornil::rt::Map& result);
  // An error the program caught and printed itself, going on with its next step.
  void note_error(std::string text) { note(std::move(text)); }

  bool failed() const noexcept { return failure_.has_value(); }
  // RuntimeError with the failure's text, when one was noted.
  void raise_if_any() const;

 private:
  void note(std::string text);

  std::optional<std::string> failure_;
};

}  // namespace ornil_agents::examples::common
