/*
 * Adds streamed AI message chunks together and checks the message that results: joined content,
 * tool call pieces merged by index, summed usage and merged metadata. Most tests build a few
 * chunks, fold them from left to right and compare the total with a written-out value. The later
 * ones look at what in-place addition could spoil: chunks that share data with the sum, a chunk
 * added to itself, and a call list edited by hand between two additions.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "platform/chat/messages.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using lc::AIMessageChunk;
using lc::ToolCallChunk;

// Folds from the left, starting with a copy of the first chunk, so the list must hold at least
// one; a single chunk comes back as it was.
AIMessageChunk sum(const std::vector<AIMessageChunk>& chunks) {
  return std::accumulate(chunks.begin() + 1, chunks.end(), chunks.front());
}

rt::Value text_part(const char* text) { return rt::Value::map({{"type", "text"}, {"text", text}}); }

TEST(AIMessageChunkAddition, Content) {
  struct Case {
    const char* label;
    std::vector<lc::MessageContent> chunks;
    rt::Value content;  // the sum's content as a Value
  };
  // When a text meets a list of parts, the text is wrapped as a text part, so "a" + [b] gives [a,
  // b]. An empty text is dropped instead, on either side of the list, so no empty part appears.
  const Case cases[] = {
      {"texts joined", {"Hel", "lo", "", "!"}, rt::Value("Hello!")},
      {"parts joined",
       {rt::List{text_part("a")}, rt::List{text_part("b")}},
       rt::Value::list({text_part("a"), text_part("b")})},
      {"text then parts: the text becomes a part",
       {"a", rt::List{text_part("b")}},
       rt::Value::list({text_part("a"), text_part("b")})},
      {"empty text adds no part", {rt::List{text_part("a")}, ""}, rt::Value::list({text_part("a")})},
      {"empty text before parts", {"", rt::List{text_part("a")}}, rt::Value::list({text_part("a")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<AIMessageChunk> chunks;
    for (const auto& content : c.chunks) chunks.emplace_back(content);
    AIMessageChunk total = sum(chunks);
    EXPECT_EQ(total.content.value(), c.content);
    // The total must still count as an AI message, not only carry the right content.
    EXPECT_TRUE(lc::is_ai_message(total));
  }
}

TEST(AIMessageChunkAddition, ToolCallChunksMergeByIndex) {
  struct Case {
    const char* label;
    std::vector<std::vector<ToolCallChunk>> chunks;  // one list per streamed chunk
    // Calls stand in the order they were first seen. Each entry gives id, name, argument text and
    // index; the index alone decides which call a piece belongs to.
    std::vector<ToolCallChunk> merged;
  };
  // Argument texts are appended in arrival order, while the first id and name that are present
  // stay. In the reordering case index 0 receives "[", "1" and "]" and ends as "[1]", while
  // indexes 1 and 2 stay open as "[2" and "[0". Two pieces without an index remain two calls, even
  // side by side.
  const Case cases[] = {
      {"one call streamed in three chunks",
       {{{"c1", "search", "{\"q\": ", 0}},
        {{std::nullopt, std::nullopt, "\"rain\"", 0}},
        {{std::nullopt, std::nullopt, "}", 0}}},
       {{"c1", "search", "{\"q\": \"rain\"}", 0}}},
      {"two calls interleaved keep their first-seen order",
       {{{"c1", "a", "{", 0}},
        {{"c2", "b", "{", 1}},
        {{std::nullopt, std::nullopt, "}", 0}},
        {{std::nullopt, std::nullopt, "}", 1}}},
       {{"c1", "a", "{}", 0}, {"c2", "b", "{}", 1}}},
      {"a later id or name never renames the call",
       {{{"c1", "a", "", 0}}, {{"other", "renamed", "{}", 0}}},
       {{"c1", "a", "{}", 0}}},
      {"id and name may come late",
       {{{std::nullopt, std::nullopt, "{", 0}}, {{"c1", "a", "}", 0}}},
       {{"c1", "a", "{}", 0}}},
      {"chunks without an index never merge",
       {{{"c1", "a", "{}", std::nullopt}}, {{"c2", "b", "{}", std::nullopt}}},
       {{"c1", "a", "{}", std::nullopt}, {"c2", "b", "{}", std::nullopt}}},
      {"several tool call chunks in one message chunk",
       {{{"c1", "a", "{", 0}, {"c2", "b", "{", 1}}, {{std::nullopt, std::nullopt, "}", 1}}},
       {{"c1", "a", "{", 0}, {"c2", "b", "{}", 1}}},
      {"one index twice in a later chunk: both pieces reach the call",
       {{{"c1", "a", "", 0}}, {{std::nullopt, std::nullopt, "{", 0}, {std::nullopt, std::nullopt, "}", 0}}},
       {{"c1", "a", "{}", 0}}},
      {"calls come back in another order, each to its own",
       {{{"c1", "a", "[", 0}},
        {{"c2", "b", "[", 1}},
        {{"c3", "c", "[", 2}},
        {{std::nullopt, std::nullopt, "0", 2}},
        {{std::nullopt, std::nullopt, "1", 0}},
        {{std::nullopt, std::nullopt, "2", 1}},
        {{std::nullopt, std::nullopt, "]", 0}}},
       {{"c1", "a", "[1]", 0}, {"c2", "b", "[2", 1}, {"c3", "c", "[0", 2}}},
      {"a chunk without an index between the pieces of a call",
       {{{"c1", "a", "{", 0}}, {{"c2", "b", "{}", std::nullopt}}, {{std::nullopt, std::nullopt, "}", 0}}},
       {{"c1", "a", "{}", 0}, {"c2", "b", "{}", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<AIMessageChunk> chunks;
    for (const auto& calls : c.chunks) {
      AIMessageChunk chunk;
      chunk.tool_call_chunks = calls;
      chunks.push_back(chunk);
    }
    EXPECT_EQ(sum(chunks).tool_call_chunks, c.merged);
  }
}

// The sum finds each call through an index it keeps beside its list: a list assigned, grown or cut by
// hand between two additions is indexed again, never read through stale positions.
TEST(AIMessageChunkAddition, ToolCallChunksChangedByHandBetweenAdditions) {
  // Makes a continuation piece: argument text and index, without id or name.
  auto piece = [](const char* args, int64_t index) {
    AIMessageChunk chunk;
    chunk.tool_call_chunks = {{std::nullopt, std::nullopt, args, index}};
    return chunk;
  };
  AIMessageChunk whole;
  whole.tool_call_chunks = {{"c1", "a", "{", 0}};
  // No call has index 1 yet, so this piece opens a second one, without id or name. The next piece
  // goes back to index 0 and closes the first.
  whole += piece("{", 1);
  whole += piece("}", 0);
  EXPECT_EQ(whole.tool_call_chunks,
            (std::vector<ToolCallChunk>{{"c1", "a", "{}", 0}, {std::nullopt, std::nullopt, "{", 1}}));

  whole.tool_call_chunks = {{"c5", "e", "{", 5}};  // replaced by a shorter list
  whole += piece("}", 5);
  whole.tool_call_chunks.push_back({"c6", "f", "{", 6});  // grown
  // The call with index 6 was pushed by hand, not by an addition. The piece has to find it rather
  // than open another call with the same index.
  whole += piece("}", 6);
  // Index 0 used to stand at the first position, where c5 is now. A remembered position would add
  // this text to c5.
  whole += piece("{", 0);  // gone with the old list: a new call
  EXPECT_EQ(whole.tool_call_chunks,
            (std::vector<ToolCallChunk>{
                {"c5", "e", "{}", 5}, {"c6", "f", "{}", 6}, {std::nullopt, std::nullopt, "{", 0}}));

  // Three calls, as many as the sum holds at this point, so a check of the list's length alone
  // would not notice the exchange.
  std::vector<ToolCallChunk> swapped = {{"c7", "g", "{", 7}, {"c8", "h", "{", 8}, {"c9", "i", "{", 9}};
  whole.tool_call_chunks.swap(swapped);  // as long as before, other calls
  whole += piece("}", 8);
  EXPECT_EQ(whole.tool_call_chunks.at(1), (ToolCallChunk{"c8", "h", "{}", 8}));
  EXPECT_EQ(swapped.size(), 3u);  // the list given away is not touched
  whole.tool_call_chunks.clear();
  // Index 7 was at position 0 before the list was cleared. A position kept from then would point
  // into an empty list, so the piece must start a new call.
  whole += piece("{", 7);
  EXPECT_EQ(whole.tool_call_chunks, (std::vector<ToolCallChunk>{{std::nullopt, std::nullopt, "{", 7}}));
}

TEST(AIMessageChunkAddition, UsageSumsAndAbsentAddsNothing) {
  // The numbers are input, output and total tokens, followed by the details of input and output.
  lc::UsageMetadata first{3, 0, 3, rt::Map{{"cache_read", 2}}, {}};
  lc::UsageMetadata last{0, 7, 7, {}, rt::Map{{"reasoning", 4}}};

  AIMessageChunk a, b, c;
  a.usage_metadata = first;
  c.usage_metadata = last;
  // The middle chunk has no usage and must neither reset nor block the sum: input 3 + 0, output 0
  // + 7, total 3 + 7 = 10. Details given on one side only are carried over.
  AIMessageChunk total = a + b + c;
  ASSERT_TRUE(total.usage_metadata);
  EXPECT_EQ(total.usage_metadata->to_value(),
            rt::Value::map({{"input_tokens", 3},
                            {"output_tokens", 7},
                            {"total_tokens", 10},
                            {"input_token_details", rt::Value::map({{"cache_read", 2}})},
                            {"output_token_details", rt::Value::map({{"reasoning", 4}})}}));
  // Two chunks without usage give a sum without usage, not one filled with zeros.
  EXPECT_FALSE((AIMessageChunk() + AIMessageChunk()).usage_metadata);
}

TEST(AIMessageChunkAddition, MetadataIdsAndWholeCalls) {
  AIMessageChunk first("a");
  first.id = "run-1";
  first.response_metadata = rt::Map{{"model_name", "m"}, {"extra", rt::Value::map({{"x", 1}})}};
  // A null gives way to a later value, so the sum holds "no". The model name below tests the other
  // direction: a later null leaves "m" in place.
  first.additional_kwargs.set("refusal", nullptr);
  first.tool_calls = {{"c0", "whole", rt::Map{}}};

  AIMessageChunk last("b");
  last.id = "run-2";
  last.name = "helper";
  last.response_metadata =
      rt::Map{{"model_name", nullptr}, {"finish_reason", "stop"}, {"extra", rt::Value::map({{"y", 2}})}};
  last.additional_kwargs.set("refusal", "no");
  last.tool_calls = {{"c9", "also_whole", rt::Map{}}};

  // Taken before the addition, so that a merge writing into the first chunk's nested map would
  // show up here as a second key.
  rt::Value first_extra = first.response_metadata.at("extra");
  AIMessageChunk total = first + last;
  // The first id wins over a later one, while the name comes from the second chunk because the
  // first has none.
  EXPECT_EQ(total.id, "run-1");
  EXPECT_EQ(total.name, "helper");
  EXPECT_EQ(
      rt::make_map(total.response_metadata),
      rt::Value::map(
          {{"model_name", "m"}, {"extra", rt::Value::map({{"x", 1}, {"y", 2}})}, {"finish_reason", "stop"}}));
  EXPECT_EQ(total.additional_kwargs.get("refusal"), rt::Value("no"));
  // Whole calls are appended one after the other; unlike the streamed pieces they are not merged.
  ASSERT_EQ(total.tool_calls.size(), 2u);
  EXPECT_EQ(total.tool_calls[1].name, "also_whole");
  // The chunks' own nested maps are not changed by the sum.
  EXPECT_EQ(first_extra, rt::Value::map({{"x", 1}}));
  EXPECT_EQ(first.text(), "a");
}

// Sums grow in place, yet a chunk that shares a list of parts with the sum never changes with it.
TEST(AIMessageChunkAddition, SummingInPlaceLeavesTheChunksItWasGiven) {
  const AIMessageChunk first(rt::List{text_part("a")});
  const AIMessageChunk second(rt::List{text_part("b")});
  AIMessageChunk whole = first;  // shares first's list
  whole += second;
  // By now the sum's content is a list, so the text joins it as a text part.
  whole += AIMessageChunk("c");
  whole += AIMessageChunk(rt::List{text_part("d")});
  EXPECT_EQ(whole.content.value(),
            rt::Value::list({text_part("a"), text_part("b"), text_part("c"), text_part("d")}));
  EXPECT_EQ(first.content.value(), rt::Value::list({text_part("a")}));
  EXPECT_EQ(second.content.value(), rt::Value::list({text_part("b")}));

  const AIMessageChunk left("x");
  AIMessageChunk right;
  right.tool_call_chunks = {{"c1", "f", "{", 0}};
  // The first addition brings right's call into the sum, and the second appends "{" to it again,
  // giving "{{". Had the sum kept sharing right's list, right would have changed as well and the
  // last check would fail.
  const AIMessageChunk total = left + right + right;
  EXPECT_EQ(total.tool_call_chunks, (std::vector<ToolCallChunk>{{"c1", "f", "{{", 0}}));
  EXPECT_EQ(left.text(), "x");
  EXPECT_EQ(right.tool_call_chunks, (std::vector<ToolCallChunk>{{"c1", "f", "{", 0}}));
}

TEST(AIMessageChunkAddition, AddingAChunkToItself) {
  AIMessageChunk chunk("ab");
  chunk.tool_calls = {{"c1", "f", rt::Map{}}};
  chunk.tool_call_chunks = {{"c2", "g", "{", 0}};
  // Source and target are one object, so the addition reads lists that it is also growing. Each
  // must be taken at its old length: "ab" becomes "abab", and the one part below becomes two.
  chunk += chunk;
  EXPECT_EQ(chunk.text(), "abab");
  AIMessageChunk parts(rt::List{text_part("a")});
  parts += parts;
  EXPECT_EQ(parts.content.value(), rt::Value::list({text_part("a"), text_part("a")}));
  // The same self-addition shows both rules: whole calls are appended, so one becomes two, while
  // the streamed piece meets its own index and stays one call with "{{".
  EXPECT_EQ(chunk.tool_calls.size(), 2u);
  EXPECT_EQ(chunk.tool_call_chunks, (std::vector<ToolCallChunk>{{"c2", "g", "{{", 0}}));
}

}  // namespace
