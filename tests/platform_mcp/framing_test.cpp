/*
 * Checks how JSON-RPC messages are read from a stream of lines or from one body of text, and how a
 * message is written as a line. LineDecoder is fed the stream in segments and finished at its end,
 * while parse_messages takes a complete text holding one message or a batch. Both return
 * ReceivedMessages, in which bad input becomes a problem text beside the messages that could be
 * read, so one bad line does not stop the next. Codes, ids and lost responses go with the
 * problems, so that a caller can tell which request an unreadable answer belonged to.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/mcp/types/framing.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using mcp::JsonRpcMessage;
using mcp::JsonRpcNotification;
using mcp::JsonRpcRequest;
using mcp::JsonRpcResponse;

// These samples carry no line ending, so each test adds the one it wants to try, and the same text
// also serves as a batch entry.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kResult = R"({"jsonrpc":"2.0","id":1,"result":{}})";
const std::string kNote = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Feeds the stream in segments of `segment` bytes, then ends it.
mcp::ReceivedMessages decode_in_segments(const std::string& stream, size_t segment, size_t max_line = 1024) {
  mcp::LineDecoder decoder(max_line);
  mcp::ReceivedMessages all;
  // Gathers messages and problems only. Tests that look at ids or lost responses use
  // ReceivedMessages::append instead.
  auto take = [&all](mcp::ReceivedMessages got) {
    for (auto& m : got.messages) all.messages.push_back(std::move(m));
    for (auto& p : got.problems) all.problems.push_back(std::move(p));
  };
  // substr shortens the last piece to what is left, so the stream's size need not be a multiple of
  // the segment. A segment of 0 would loop forever.
  for (size_t at = 0; at < stream.size(); at += segment)
    take(decoder.feed(std::string_view(stream).substr(at, segment)));
  take(decoder.finish());
  // Once finished, the decoder must hold nothing back, whatever the stream contained.
  EXPECT_EQ(decoder.pending_bytes(), 0u);
  return all;
}

TEST(LineDecoder, ReadsMessagesHoweverTheStreamIsCut) {
  // CRLF endings and blank lines are allowed between messages.
  const std::string stream = kPing + "\n" + kResult + "\r\n\n  \r\n" + kNote + "\n";
  // Three messages and no problems: the empty line and the line of two spaces count as neither.
  const std::vector<JsonRpcMessage> expected = {
      JsonRpcRequest(1, "ping", std::nullopt), JsonRpcResponse(1, rt::Map{}),
      JsonRpcNotification("notifications/initialized", std::nullopt)};
  // From one byte at a time up to the whole stream at once, so cuts also fall inside a message and
  // between the CR and the LF of a line ending.
  for (size_t segment = 1; segment <= stream.size(); ++segment) {
    SCOPED_TRACE(segment);
    mcp::ReceivedMessages got = decode_in_segments(stream, segment);
    EXPECT_TRUE(got.problems.empty());
    EXPECT_EQ(got.messages, expected);
  }
}

// A result of about 100 KB of one-digit numbers: values that take 24 times their text.
std::string costly_result() {
  // Each further number adds two bytes of text, so the loop ends with about 51,200 numbers in the
  // array.
  std::string numbers = "[0";
  while (numbers.size() < 100 * 1024) numbers += ",0";
  return R"({"jsonrpc":"2.0","id":1,"result":{"n":)" + numbers + "]}}";
}

TEST(LineDecoder, SkipsBadLinesAndReadsOn) {
  struct Case {
    const char* label;
    std::string line;
    size_t messages;                    // from the bad line itself
    std::vector<std::string> problems;  // the start of each problem's text
  };
  // Numbers that do not fit are refused rather than rounded, and they count as bad JSON, as does
  // nesting that is too deep. In the batch case only the middle entry is bad (an id with neither a
  // method nor a result), so its two neighbours still come through as messages.
  const Case cases[] = {
      {"log output on stdout", "Server started on port 3000", 0, {"Not JSON: "}},
      {"half a message", R"({"jsonrpc":"2.0","id":1,)", 0, {"Not JSON: "}},
      {"bytes that are not UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}", 0, {"Not JSON: "}},
      {"an integer beyond 64 bits",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       0,
       {"Not JSON: "}},
      {"a number past a double's range",
       R"({"jsonrpc":"2.0","id":1,"result":{"n":-1e400}})",
       0,
       {"Not JSON: "}},
      {"nesting past the depth limit", std::string(2000, '[') + std::string(2000, ']'), 0, {"Not JSON: "}},
      {"values taking more memory than a line of its size may", costly_result(), 0, {"JSON of "}},
      {"JSON that is not a message", R"({"hello":"world"})", 0, {"Invalid JSON-RPC message: 'jsonrpc'"}},
      {"a bare number", "42", 0, {"Invalid JSON-RPC message: expected an object"}},
      {"an empty batch", "[]", 0, {"Invalid JSON-RPC message: an empty batch"}},
      {"a batch with one bad entry",
       "[" + kNote + R"(,{"jsonrpc":"2.0","id":2},)" + kResult + "]",
       2,
       {"Invalid JSON-RPC message: neither"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The bad line sits between two good ones and arrives in pieces of 7 bytes. The limit of 1 MiB
    // lies well above the 100 KB line, so that line is refused for the memory its values take and
    // not for its length.
    mcp::ReceivedMessages got = decode_in_segments(kPing + "\n" + c.line + "\n" + kResult + "\n", 7, 1 << 20);
    // The 2 are the ping before the bad line and the result after it.
    EXPECT_EQ(got.messages.size(), c.messages + 2);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // count.
    ASSERT_EQ(got.problems.size(), c.problems.size());
    for (size_t i = 0; i < c.problems.size(); ++i)
      EXPECT_EQ(got.problems[i].substr(0, c.problems[i].size()), c.problems[i]) << got.problems[i];
    // What the peer sent stays out of the problem's text.
    for (const std::string& problem : got.problems)
      EXPECT_EQ(problem.find("Server started"), std::string::npos);
  }
}

// Feeds 1000 bytes without a line ending to a decoder limited to 64, and checks that memory stays
// bounded while the true length is still counted.
TEST(LineDecoder, DropsAnOversizedLineWithoutKeepingIt) {
  const size_t limit = 64;
  mcp::LineDecoder decoder(limit);
  const std::string huge(1000, 'x');
  size_t seen_most = 0;
  mcp::ReceivedMessages got;
  for (size_t at = 0; at < huge.size(); at += 10) {
    got = decoder.feed(std::string_view(huge).substr(at, 10));
    // Nothing is reported while the line is still running, as its full length is known only at the
    // line ending.
    EXPECT_TRUE(got.empty());
    seen_most = std::max(seen_most, decoder.pending_bytes());
  }
  EXPECT_LE(seen_most, limit);
  // The line ending closes the oversized line and gives its one problem; the ping after it in the
  // same segment is read normally.
  got = decoder.feed("\n" + kPing + "\n");
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_EQ(got.problems[0], "Line of 1000 bytes exceeds the limit of 64 bytes");
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0], JsonRpcMessage(JsonRpcRequest(1, "ping", std::nullopt)));
}

// The limit is inclusive and does not count the line ending: a ping fits a limit of its own size,
// and one byte less refuses it.
TEST(LineDecoder, TakesALineOfExactlyTheLimit) {
  mcp::ReceivedMessages got = decode_in_segments(kPing + "\n", 5, kPing.size());
  EXPECT_TRUE(got.problems.empty());
  EXPECT_EQ(got.messages.size(), 1u);
  got = decode_in_segments(kPing + "\n", 5, kPing.size() - 1);
  EXPECT_EQ(got.problems.size(), 1u);
  EXPECT_TRUE(got.messages.empty());
}

TEST(LineDecoder, FinishReadsAnUnterminatedLastLine) {
  mcp::LineDecoder decoder;
  // Without a line ending the text is only held back, since more of the line could still follow.
  EXPECT_TRUE(decoder.feed(kNote).empty());
  mcp::ReceivedMessages got = decoder.finish();
  EXPECT_EQ(got.messages.size(), 1u);
  // The first finish used up the held text, so a second one has nothing to report.
  EXPECT_TRUE(decoder.finish().empty());

  mcp::LineDecoder small(8);
  EXPECT_TRUE(small.feed(kNote).empty());
  // For a line over the limit that never got its line ending, the end of the stream is where the
  // problem is reported.
  got = small.finish();
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_TRUE(got.messages.empty());
  // After the stream's end the decoder starts afresh.
  EXPECT_TRUE(small.feed("{}\n").messages.empty());
}

TEST(ParseMessages, ReadsOneMessageOrABatch) {
  EXPECT_EQ(mcp::parse_messages(kPing).messages.size(), 1u);
  mcp::ReceivedMessages batch = mcp::parse_messages("[" + kPing + ", " + kNote + "]");
  EXPECT_TRUE(batch.problems.empty());
  ASSERT_EQ(batch.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<JsonRpcNotification>(batch.messages[1]));
  // An empty body is a problem here, whereas the decoder passes over an empty line in a stream.
  mcp::ReceivedMessages empty_body = mcp::parse_messages("");
  EXPECT_TRUE(empty_body.messages.empty());
  EXPECT_EQ(empty_body.problems.size(), 1u);
}

TEST(ParseMessages, MarksJsonTooLargeForItsSizeAsSuch) {
  const mcp::ReceivedMessages costly = mcp::parse_messages(costly_result());
  EXPECT_TRUE(costly.too_large);
  EXPECT_TRUE(costly.messages.empty());
  EXPECT_EQ(costly.problem_codes, std::vector<int64_t>{mcp::INVALID_REQUEST});
  // Only the memory cost sets too_large. Text that is simply malformed is a problem without that
  // mark.
  EXPECT_FALSE(mcp::parse_messages("{not json").too_large);
}

// A batch of `entries` copies of one entry.
std::string batch_of(const std::string& entry, size_t entries) {
  // The first entry is written unconditionally, so the result holds at least one entry even when
  // `entries` is 0.
  std::string text = "[" + entry;
  for (size_t i = 1; i < entries; ++i) text += "," + entry;
  return text + "]";
}

// A batch of about a megabyte of one entry.
std::string megabyte_batch_of(const std::string& entry) {
  // The 1 is the comma after each entry. For \"100\" that makes 4 bytes and 262,144 entries; the
  // longest entry used, kNote, still gives about 19,000, far past the limit of 4096.
  return batch_of(entry, 1024 * 1024 / (entry.size() + 1));
}

const std::string kInvalid = R"({"jsonrpc":"2.0","id":7})";  // neither a request nor a response

// Whatever a megabyte of entries holds, a batch past the entry limit costs one problem, not one per
// entry, and no messages.
TEST(ParseMessages, RefusesABatchPastTheEntryLimitAsOneProblem) {
  struct Case {
    const char* label;
    std::string entry;
  };
  const Case cases[] = {
      {"numbers", "100"},
      {"invalid objects", kInvalid},
      {"notifications", kNote},
      {"pings", kPing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = megabyte_batch_of(c.entry);
    const mcp::ReceivedMessages got = mcp::parse_messages(text);
    EXPECT_TRUE(got.messages.empty());
    EXPECT_TRUE(got.lost_responses.empty());
    // The batch is refused for its number of entries, which is kept apart from JSON whose values
    // take too much memory.
    EXPECT_FALSE(got.too_large);
    ASSERT_EQ(got.problems.size(), 1u);
    // rfind with position 0 looks only at the start, so this is a prefix test.
    EXPECT_EQ(got.problems[0].rfind("Batch of ", 0), 0u) << got.problems[0];
    EXPECT_NE(got.problems[0].find(" exceeds the limit of 4096 entries"), std::string::npos)
        << got.problems[0];
    EXPECT_EQ(got.problem_codes, std::vector<int64_t>{mcp::INVALID_REQUEST});
    // One problem stands for the whole batch, so it carries no id, even when the entries have ids
    // of their own.
    EXPECT_EQ(got.problem_ids, std::vector<std::optional<mcp::RequestId>>{std::nullopt});
  }
}

// Up to the limit each entry is read as ever: a message each, or a problem each with its id.
TEST(ParseMessages, ReadsEveryEntryOfABatchAtTheEntryLimit) {
  const mcp::ReceivedMessages pings = mcp::parse_messages(batch_of(kPing, mcp::MAX_BATCH_ENTRIES));
  EXPECT_TRUE(pings.problems.empty());
  EXPECT_EQ(pings.messages.size(), mcp::MAX_BATCH_ENTRIES);
  const mcp::ReceivedMessages bad = mcp::parse_messages(batch_of(kInvalid, mcp::MAX_BATCH_ENTRIES));
  EXPECT_TRUE(bad.messages.empty());
  EXPECT_EQ(bad.problems.size(), mcp::MAX_BATCH_ENTRIES);
  // An entry with an id but no method is taken for a broken response, so each one is also listed
  // as lost under its id.
  EXPECT_EQ(bad.lost_responses.size(), mcp::MAX_BATCH_ENTRIES);
  EXPECT_EQ(bad.problem_ids,
            std::vector<std::optional<mcp::RequestId>>(mcp::MAX_BATCH_ENTRIES, mcp::RequestId(int64_t{7})));
  // One entry more and the whole batch collapses into a single problem.
  EXPECT_EQ(mcp::parse_messages(batch_of(kPing, mcp::MAX_BATCH_ENTRIES + 1)).problems.size(), 1u);
}

// The text argument contains real line breaks. They must be escaped in the output, or the decoder
// would cut the message in two.
TEST(SerializeLine, IsOneLineTheDecoderReadsBack) {
  JsonRpcMessage message = JsonRpcRequest(
      "r-1", "tools/call", rt::Map{{"name", "echo"}, {"arguments", rt::Value::map({{"text", "a\nb\r\n"}})}});
  std::string line = mcp::serialize_line(message);
  // The first line feed is also the last character, so there is exactly one.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  mcp::LineDecoder decoder;
  mcp::ReceivedMessages got = decoder.feed(line);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0], message);
}

// A message the decoder skips still tells which request it answered when its id can be read: a
// line over the limit (read as it passes, whatever the order of its keys), text that is not JSON, a
// message that is not valid. Requests and notifications are not responses; unsure reads give none.
TEST(LineDecoder, ReadsTheIdOfASkippedResponse) {
  // Longer than the decoder's limit of 256 used below, so a line containing it is over the limit
  // whatever else it holds.
  const std::string pad(300, 'x');
  struct Case {
    const char* label;
    std::string line;
    std::optional<mcp::RequestId> lost;        // the response lost, if any
    std::optional<mcp::RequestId> problem_id;  // the id a server's refusal carries
  };
  // The two ids are separate answers. An oversized request has a problem id of 7 but loses no
  // response, while a result cut short loses response 4 yet gives no problem id. Ids nested inside
  // a result, like 98 and 99, do not count, and an id written with an escape is not decoded but
  // given up.
  const Case cases[] = {
      {"over the limit, id first", R"({"jsonrpc":"2.0","id":7,"result":{"t":")" + pad + R"("}})", 7, 7},
      {"over the limit, id last, nested ids ignored",
       R"({"result":{"id":99,"content":[{"id":98,"text":")" + pad + R"(\"}"}]},"jsonrpc":"2.0","id":7})", 7,
       7},
      {"over the limit, a string id", R"({"id" : "r-1", "error":{"message":")" + pad + R"("}})", "r-1",
       "r-1"},
      {"over the limit, a request",
       R"({"jsonrpc":"2.0","id":7,"method":"x","params":{"t":")" + pad + R"("}})", std::nullopt, 7},
      {"over the limit, a notification", R"({"jsonrpc":"2.0","method":"x","params":{"t":")" + pad + R"("}})",
       std::nullopt, std::nullopt},
      {"over the limit, an escaped id", R"({"id":"r\u002d1","result":{"t":")" + pad + R"("}})", std::nullopt,
       std::nullopt},
      {"over the limit, two ids", R"({"id":1,"result":{"t":")" + pad + R"("},"id":2})", std::nullopt,
       std::nullopt},
      {"over the limit, a fraction", R"({"id":1.5,"result":{"t":")" + pad + R"("}})", std::nullopt,
       std::nullopt},
      {"over the limit, a batch", R"([{"jsonrpc":"2.0","id":7,"result":{"t":")" + pad + R"("}}])",
       std::nullopt, std::nullopt},
      {"cut short after its result began", R"({"jsonrpc":"2.0","id":4,"result":{"content":[)", 4,
       std::nullopt},
      {"cut short before anything says what it is", R"({"jsonrpc":"2.0","id":4,)", std::nullopt,
       std::nullopt},
      {"a response that is not valid", R"({"jsonrpc":"2.0","id":3,"result":"done"})", 3, 3},
      {"a request that is not valid", R"({"jsonrpc":"2.0","id":"five","method":5})", std::nullopt, "five"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One byte at a time, small pieces, and the whole stream in one feed: an id must be found the
    // same way wherever the cuts fall.
    for (const size_t segment : {size_t{1}, size_t{7}, size_t{4096}}) {
      mcp::LineDecoder decoder(256);
      mcp::ReceivedMessages got;
      const std::string stream = c.line + "\n" + kResult + "\n";
      for (size_t at = 0; at < stream.size(); at += segment)
        got.append(decoder.feed(std::string_view(stream).substr(at, segment)));
      got.append(decoder.finish());
      ASSERT_EQ(got.messages.size(), 1u);  // the line after it is read as ever
      // Must hold before the first problem and its id are read below.
      ASSERT_EQ(got.problems.size(), 1u);
      EXPECT_EQ(got.problem_ids.at(0), c.problem_id);
      if (c.lost) {
        ASSERT_EQ(got.lost_responses.size(), 1u);
        EXPECT_EQ(got.lost_responses[0].id, *c.lost);
        // A lost response repeats the problem's text, so whoever waits for that request can be
        // told why no answer came.
        EXPECT_EQ(got.lost_responses[0].problem, got.problems[0]);
      } else {
        EXPECT_TRUE(got.lost_responses.empty());
      }
    }
  }
}

}  // namespace
