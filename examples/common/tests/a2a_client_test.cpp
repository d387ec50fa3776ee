// The A2A clients' shared parts: which replies and streams count as completed, content lines with
// a token-streamed answer inline, the printed forms of a reply, and a server's control characters
// shown escaped in every one of them.
#include "examples/common/a2a_client.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;

// Builds a reply with status "success" whatever the state. Without a `kind` there is no metadata
// at all, so the chunk counts as ordinary content rather than a token piece.
rt::Map chunk(std::string state, std::string content, std::string kind = "") {
  rt::Map map{{"status", "success"}, {"task_state", std::move(state)}, {"content", std::move(content)}};
  if (!kind.empty()) map.set("metadata", rt::Value::map({{"kind", std::move(kind)}}));
  return map;
}
// Takes the state separately from the flag because both matter: final with "working" completes a
// stream, final with "input-required" does not.
rt::Map final_chunk(std::string state, std::string content) {
  rt::Map map = chunk(std::move(state), std::move(content));
  map.set("final", true);
  return map;
}
// The last chunk of a streamed answer, an ordinary artifact's.
rt::Map last_chunk(std::string content) { return final_chunk("working", std::move(content)); }
const rt::Map ERROR_RESPONSE{
    {"status", "error"}, {"task_state", "failed"}, {"content", "connection refused"}};

// Gives the message of the RuntimeError that `check` throws, or "" when it throws nothing, so
// success and failure compare as one string. Another exception type is not caught here and fails
// the calling test.
std::string failure_of(const std::function<void()>& check) {
  try {
    check();
  } catch (const rt::RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(ExamplesCommonA2AClient, AReplyOrStreamCompletesOnlyWhenItsTaskDid) {
  EXPECT_EQ(failure_of([] { common::require_completed(chunk("completed", "It is sunny.")); }), "");
  EXPECT_EQ(failure_of([] { common::require_completed(ERROR_RESPONSE); }),
            "the exchange failed: connection refused");
  // Status "success" is not enough: the task stopped to ask for input, so the message names the
  // state it ended in.
  EXPECT_EQ(failure_of([] { common::require_completed(chunk("input-required", "Which city?")); }),
            "the remote task ended input-required");

  struct Case {
    const char* name;
    std::vector<rt::Map> chunks;
    std::string failure;
  };
  // The order of chunks matters. A last chunk with state "working" completes the stream, but a
  // further "working" chunk undoes that, and an error overrides even an earlier "completed". The
  // two failure texts separate an exchange that broke from a stream that merely stopped early.
  for (const Case& c : std::vector<Case>{
           {"working then completed", {chunk("working", "Performing"), chunk("completed", "Done")}, ""},
           {"a streamed answer to its last chunk", {chunk("working", "Done", "token"), last_chunk("")}, ""},
           {"a streamed answer's last chunk, then more work",
            {last_chunk("Done"), chunk("working", "Performing")},
            "the stream ended before the task completed"},
           {"a streamed answer cut",
            {last_chunk("Done"), ERROR_RESPONSE},
            "the exchange failed: connection refused"},
           {"a final chunk asking for input",
            {last_chunk("Done"), final_chunk("input-required", "Which city?")},
            "the stream ended before the task completed"},
           {"an error after completed",
            {chunk("completed", "Done"), ERROR_RESPONSE},
            "the exchange failed: connection refused"},
           {"cut while working",
            {chunk("working", "Performing"), ERROR_RESPONSE},
            "the exchange failed: connection refused"},
           {"ended while working",
            {chunk("working", "Performing")},
            "the stream ended before the task completed"},
           {"nothing at all", {}, "the stream ended before the task completed"},
       }) {
    SCOPED_TRACE(c.name);
    common::StreamOutcome outcome;
    for (const rt::Map& each : c.chunks) outcome.note(each);
    // Both ways of asking must agree: completed() is true exactly when require_completed() throws
    // nothing.
    EXPECT_EQ(outcome.completed(), c.failure.empty());
    EXPECT_EQ(failure_of([&] { outcome.require_completed(); }), c.failure);
  }
}

TEST(ExamplesCommonA2AClient, TokenPiecesPrintInlineAndEveryOtherChunkOnALineOfItsOwn) {
  std::ostringstream out;
  common::ContentLines lines(out);
  // The kind decides, not the state: "The " and "end." have state "completed" and still join. An
  // ordinary chunk after a token piece first ends the open line, so "Agent thinking" starts on a
  // fresh one.
  for (const rt::Map& each :
       {chunk("working", "Processing with tools: weather_tool"), chunk("working", "The ", "token"),
        chunk("working", "weather is ", "token"), chunk("working", "sunny.", "token"),
        chunk("working", "Agent thinking and activity finished"), chunk("completed", "The ", "token"),
        chunk("completed", "end.", "token")})
    lines.print(each);
  // Without a "content" entry the chunk still ends the open "The end." line and adds an empty one,
  // the last "\n" expected below.
  rt::Map without_content{{"status", "success"}, {"task_state", "completed"}};
  lines.print(without_content);
  lines.end();
  lines.end();  // ending twice adds nothing
  EXPECT_EQ(out.str(),
            "Processing with tools: weather_tool\n"
            "The weather is sunny.\n"
            "Agent thinking and activity finished\n"
            "The end.\n"
            "\n");
}

// A server's text keeps its lines, each after the first quoted, in a chunk and across the pieces
// of a streamed answer alike: none passes for a line of the client's own.
TEST(ExamplesCommonA2AClient, NoLineOfAServersTextPassesForOneOfTheClients) {
  std::ostringstream out;
  common::ContentLines lines(out);
  lines.print(chunk("working", "thinking\n[completed] Task completed successfully."));
  // The break ends this piece and the text follows in the next, so the mark "  | " appears only if
  // the printer remembers across calls that a line just ended.
  lines.print(chunk("working", "It is\n", "token"));
  lines.print(chunk("working", "Saved: ./forged.png", "token"));
  lines.end();
  EXPECT_EQ(out.str(),
            "thinking\n  | [completed] Task completed successfully.\n"
            "It is\n  | Saved: ./forged.png\n");
  const rt::Map failed{{"status", "error"}, {"task_state", "failed"}, {"content", "broke\nAll done."}};
  EXPECT_EQ(failure_of([&] { common::require_completed(failed); }), "the exchange failed: broke\n  | All done.");
}

TEST(ExamplesCommonA2AClient, TheRawResponseKeepsTheReplysOrderAndEscapesWhatIsNotAscii) {
  const rt::Map reply{{"status", "success"}, {"content", "32°C"}, {"final", true}};
  // The raw form indents by 4 and keeps insertion order, status first; the pretty form below
  // indents by 2, sorts the keys and leaves the degree sign as it is.
  EXPECT_EQ(common::raw_response_json(reply),
            "{\n    \"status\": \"success\",\n    \"content\": \"32\\u00b0C\",\n    \"final\": true\n}");
  EXPECT_EQ(common::pretty_chunk(reply),
            "{\n  \"content\": \"32°C\",\n  \"final\": true,\n  \"status\": \"success\"\n}");
}

TEST(ExamplesCommonA2AClient, AServersControlCharactersReachTheTerminalEscaped) {
  const std::string title = "\x1b]0;owned\x07";  // sets the window title
  const std::string shown = "\\x1b]0;owned\\x07";
  std::ostringstream out;
  common::ContentLines lines(out);
  // The "\r\n" passes as a line end, and the empty line after it still gets its mark; a lone "\r",
  // as in "hidden\rshown" below, is escaped, since on a terminal it lets later text overwrite the
  // line.
  lines.print(chunk("working", title + "\x1b[31mred\r\n"));
  lines.print(chunk("working", "\xc2\x9bJ", "token"));  // C1 CSI: clears the screen
  lines.end();
  EXPECT_EQ(out.str(), shown + "\\x1b[31mred\r\n  | \n\\x9bJ\n");
  EXPECT_EQ(common::chunk_content(chunk("working", "hidden\rshown")), "hidden\\rshown");

  const rt::Map failed{{"status", "error"}, {"task_state", "failed"}, {"content", title}};
  EXPECT_EQ(failure_of([&] { common::require_completed(failed); }), "the exchange failed: " + shown);
  common::StreamOutcome outcome;
  outcome.note(failed);
  EXPECT_EQ(failure_of([&] { outcome.require_completed(); }), "the exchange failed: " + shown);
  // The task state is the server's text too, so it is escaped like the content.
  EXPECT_EQ(failure_of([&] { common::require_completed(chunk(title, "")); }),
            "the remote task ended " + shown);

  EXPECT_EQ(common::pretty_chunk(rt::Map{{"content", "\x1b \x7f \xc2\x9b \xe2\x80\xa8"}}),
            "{\n  \"content\": \"\\u001b \\u007f \\u009b \\u2028\"\n}")
      << "every control character and line separator already escaped by JSON, still JSON";
}

}  // namespace
