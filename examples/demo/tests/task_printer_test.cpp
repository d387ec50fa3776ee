/*
 * Checks, character for character, what demo::TaskPrinter writes for a stream of A2A replies. The
 * tests build replies with two small helpers, or from a JSON-RPC error, and pass the list to one
 * function that prints them in order into a string. Each printer serves a single stream, so what
 * it remembers between replies, such as an open answer line or the text already shown, never leaks
 * from one test to the next.
 */
#include "examples/demo/task_printer.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace a2a = ornil::a2a;
using Reply = a2a::SendStreamingMessageResponse;

// With no text the event carries no message at all, which is how the bare "[submitted]" line comes
// about.
Reply status(a2a::TaskState state, std::string text = {}) {
  a2a::TaskStatusUpdateEvent event;
  event.status.state = state;
  if (!text.empty()) {
    a2a::Message message;
    a2a::TextPart part;
    part.text = std::move(text);
    message.parts.emplace_back(std::move(part));
    event.status.message = std::move(message);
  }
  return a2a::Event(std::move(event));
}

// A false append begins the artifact's text and a true one continues it; last marks the closing
// chunk.
Reply artifact(std::string name, std::string text, bool append, bool last = false) {
  a2a::TaskArtifactUpdateEvent event;
  event.artifact.name = std::move(name);
  a2a::TextPart part;
  part.text = std::move(text);
  event.artifact.parts.emplace_back(std::move(part));
  event.append = append;
  event.last_chunk = last;
  return a2a::Event(std::move(event));
}

struct Printed {
  std::string text;
  std::optional<a2a::TaskState> last_state;
};

// The text is read only after finish(), so whatever the printer writes at the end of a stream is
// part of the comparison.
Printed print_all(const std::vector<Reply>& replies) {
  std::ostringstream out;
  demo::TaskPrinter printer(out);
  for (const Reply& reply : replies) printer.print(reply);
  printer.finish();
  return {out.str(), printer.last_state()};
}

TEST(TaskPrinter, TheStreamedAnswerIsOneLineBetweenTheStatusLines) {
  const Printed printed = print_all({
      status(a2a::TaskState::submitted),
      status(a2a::TaskState::working, "Processing with tools: get_weather"),
      artifact("tool_output", "Sunny, 22°C in Paris.", false),
      status(a2a::TaskState::working, "Completed get_weather"),
      artifact("streaming_response", "It ", false),
      artifact("streaming_response", "is ", true),
      artifact("streaming_response", "sunny.", true),
      status(a2a::TaskState::working, "Agent thinking and activity finished"),
      artifact("streaming_response", "", true),           // the closing chunk
      artifact("final_response", "It is sunny.", false),  // the same answer, sent whole
      status(a2a::TaskState::completed, "Task completed successfully."),
  });
  // The chunks "It ", "is " and "sunny." join on one unlabelled line, which the next status ends.
  // The empty chunk and the final_response holding the same answer add nothing.
  EXPECT_EQ(printed.text,
            "[submitted]\n"
            "[working] Processing with tools: get_weather\n"
            "[artifact tool_output] Sunny, 22°C in Paris.\n"
            "[working] Completed get_weather\n"
            "It is sunny.\n"
            "[working] Agent thinking and activity finished\n"
            "[completed] Task completed successfully.\n");
  EXPECT_EQ(printed.last_state, a2a::TaskState::completed);
}

TEST(TaskPrinter, AClosingChunkThatRepeatsTheWholeAnswerIsNotWrittenAgain) {
  // The third chunk is marked as appended, yet its text equals "It is " plus "sunny."; printed as
  // a plain continuation it would give "It is sunny.It is sunny."
  const Printed printed = print_all({
      artifact("streaming_response", "It is ", false),
      artifact("streaming_response", "sunny.", true),
      artifact("streaming_response", "It is sunny.", true, true),
      status(a2a::TaskState::completed, "Task completed successfully."),
  });
  EXPECT_EQ(printed.text, "It is sunny.\n[completed] Task completed successfully.\n");
}

TEST(TaskPrinter, AnAnswerSentWholeIsShownAndAnErrorEndsTheOpenLine) {
  a2a::JsonRpcErrorResponse error;
  error.error.message = "Task not found";
  const Printed printed = print_all({
      artifact("final_response", "Rainy.", false),
      artifact("streaming_response", "Half an ans", false),
      Reply(error),
  });
  // With no streamed answer before it, the final_response is printed, and the stream that follows
  // starts on a line of its own.
  EXPECT_EQ(printed.text, "Rainy.\nHalf an ans\n[error] Task not found\n");
  // An error reply carries no task state, and no status came before it, so there is none to
  // report.
  EXPECT_EQ(printed.last_state, std::nullopt);
}

// A name is one line: its line break would print the rest as a status line of the server's own.
// A text keeps its lines, each after the first quoted: none reads as a line of the printer's.
TEST(TaskPrinter, AnArtifactsNameStaysOnItsLine) {
  const Printed printed = print_all({artifact("tool_output\n[completed] forged", "Sunny,\n22°C.", false)});
  // The break in the name becomes a backslash and an "n"; the one in the text stays a break,
  // followed by the "  | " quote.
  EXPECT_EQ(printed.text, "[artifact tool_output\\n[completed] forged] Sunny,\n  | 22°C.\n");
}

TEST(TaskPrinter, NoLineOfAServersTextPassesForAStatusLine) {
  a2a::JsonRpcErrorResponse error;
  error.error.message = "gone\n[completed] Task completed successfully.";
  const Printed printed = print_all({
      status(a2a::TaskState::working, "thinking\n[completed] Task completed successfully."),
      artifact("streaming_response", "It is\n", false),
      artifact("streaming_response", "[completed] Task completed successfully.", true),
      Reply(error),
      artifact("streaming_response", "[completed] Task completed successfully.", false),
      artifact("streaming_response", " [x]", true),
      status(a2a::TaskState::failed, "it broke"),
  });
  // The quote holds across chunks: "It is\n" ends one chunk, and the next begins behind "  | ".
  // The answer begun after the error is quoted from its first line, which would otherwise read as
  // a status, while " [x]" continues that line without a new mark.
  EXPECT_EQ(printed.text,
            "[working] thinking\n"
            "  | [completed] Task completed successfully.\n"
            "It is\n"
            "  | [completed] Task completed successfully.\n"
            "[error] gone\n"
            "  | [completed] Task completed successfully.\n"
            "  | [completed] Task completed successfully. [x]\n"
            "[failed] it broke\n");
}

}  // namespace
