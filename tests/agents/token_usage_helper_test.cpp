/*
 * Checks how token counts are found in model replies, tool outputs and agent results, and how two
 * sets of counts are added. The extractors give null, or an empty map for a model reply, when
 * there is no usage, and the adder treats null as an absent side, so their results can be passed
 * on directly. The adder raises on malformed counts, while extraction from tool outputs drops them
 * with a warning. Many checks use is() to tell the same object from an equal copy.
 */
#include <memory>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils;

// The total is given separately and need not equal in + out, which lets a test show that totals
// are not recomputed.
rt::Value usage(int64_t in, int64_t out, int64_t total) {
  return rt::Value::map({{"input_tokens", in}, {"output_tokens", out}, {"total_tokens", total}});
}

using graph_agent_test::command;

std::shared_ptr<lc::ToolMessage> tool_message(rt::Value usage_value) {
  auto m = std::make_shared<lc::ToolMessage>(lc::MessageContent("out"), "call-1");
  // A null argument leaves the key out altogether instead of storing a null under it.
  if (!usage_value.is_null()) m->response_metadata.set("usage_metadata", usage_value);
  return m;
}

TEST(AddUsageMetadata, AbsentSidesGiveTheOtherItself) {
  EXPECT_TRUE(add_usage_metadata({}, {}).is_null());
  rt::Value u = usage(1, 2, 3);
  // The extra key would be dropped by a real addition, so its presence marks a value that was
  // passed through untouched.
  u.as_map().set("model", "m");
  EXPECT_TRUE(add_usage_metadata({}, u).is(u));
  EXPECT_TRUE(add_usage_metadata(u, {}).is(u));
}

TEST(AddUsageMetadata, SumsCountsAndMergesDetails) {
  // An empty map is not an absent side: its missing counts are read as 0 and the result has all
  // three keys.
  EXPECT_EQ(add_usage_metadata(rt::make_map(), rt::make_map()), usage(0, 0, 0));
  // Totals are summed on their own, never recomputed; extra keys are dropped.
  rt::Value left = usage(10, 2, 12);
  left.as_map().set("model", "m");
  // 10 + 5 = 15, 2 + 3 = 5 and 12 + 99 = 111, although 15 + 5 is only 20. The "model" key is gone
  // from the result.
  EXPECT_EQ(add_usage_metadata(left, usage(5, 3, 99)), usage(15, 5, 111));

  rt::Value with_details = usage(1, 1, 2);
  rt::Value details = rt::Value::map({{"a", 1}});
  with_details.as_map().set("input_token_details", details);
  rt::Value one_side = add_usage_metadata(with_details, usage(0, 0, 0));
  EXPECT_EQ(one_side.get("input_token_details"), details);
  EXPECT_FALSE(one_side.get("input_token_details").is(details));  // a new copy
  EXPECT_FALSE(one_side.contains("output_token_details"));

  rt::Value other = usage(0, 0, 0);
  // "a" is on both sides, 1 + 2 = 3, and "b" on one side only, so it comes through as 3.
  other.as_map().set("input_token_details", rt::Value::map({{"a", 2}, {"b", 3}}));
  other.as_map().set("output_token_details", rt::make_map());
  rt::Value merged = add_usage_metadata(with_details, other);
  EXPECT_EQ(merged.get("input_token_details"), rt::Value::map({{"a", 3}, {"b", 3}}));
  EXPECT_FALSE(merged.contains("output_token_details"));  // empty on both sides
}

TEST(AddUsageMetadata, MalformedSidesRaise) {
  EXPECT_THROW(add_usage_metadata("text", usage(1, 1, 2)), rt::TypeError);
  // Text is not converted to a number, even when it spells one.
  EXPECT_THROW(add_usage_metadata(rt::Value::map({{"input_tokens", "3"}}), usage(1, 1, 2)), rt::TypeError);
  // The three counts are valid here, so it is the details value alone, a number instead of a map,
  // that raises.
  rt::Value bad_details = usage(1, 1, 2);
  bad_details.as_map().set("output_token_details", 5);
  EXPECT_THROW(add_usage_metadata(bad_details, usage(1, 1, 2)), rt::TypeError);
}

TEST(ExtractUsage, FromAModelReply) {
  lc::AIMessage without;
  // A reply without usage gives an empty map, with no "total_usage" key, rather than a null under
  // that key.
  EXPECT_EQ(extract_and_update_token_usage_from_ai_message(without), rt::make_map());
  lc::AIMessage with;
  // The two empty optionals are the details; they leave no keys behind, so the result equals a
  // plain usage map.
  with.usage_metadata = lc::UsageMetadata{4, 5, 9, std::nullopt, std::nullopt};
  EXPECT_EQ(extract_and_update_token_usage_from_ai_message(with),
            rt::Value::map({{"total_usage", usage(4, 5, 9)}}));
}

class ToolUsageTest : public ::testing::Test {
 protected:
  LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(ToolUsageTest, FromToolOutputs) {
  rt::Value u = usage(1, 2, 3);
  EXPECT_TRUE(
      extract_token_usage_from_tool_output(rt::Value::map({{"result", "x"}, {"usage_metadata", u}})).is(u));
  EXPECT_TRUE(extract_token_usage_from_tool_output(rt::Value::map({{"result", "x"}})).is_null());
  EXPECT_TRUE(extract_token_usage_from_tool_output("text").is_null());
  // A list is not searched, even when a usage map is its only element.
  EXPECT_TRUE(extract_token_usage_from_tool_output(rt::Value::list({u})).is_null());
  EXPECT_TRUE(extract_token_usage_from_tool_output(7).is_null());

  auto reply = std::make_shared<lc::AIMessage>();
  EXPECT_TRUE(extract_token_usage_from_tool_output(rt::Value(reply)).is_null());
  // The same reply object is tested before and after it gets its usage. The counts come from a
  // struct here, so the result is compared by equality and not by identity.
  reply->usage_metadata = lc::UsageMetadata{1, 2, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(extract_token_usage_from_tool_output(rt::Value(reply)), u);
  // Output that merely has no usage is normal and logs nothing; warnings are kept for malformed
  // usage.
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

TEST_F(ToolUsageTest, FromCommands) {
  rt::Value u = usage(1, 2, 3);
  // The update's own key wins, even when null.
  rt::Value explicit_null = rt::Value::map(
      {{"usage_metadata", rt::Value()}, {"messages", rt::Value::list({rt::Value(tool_message(u))})}});
  // The message carries usable counts, yet the null beside it stands: the messages are read only
  // when the update has no usage_metadata key.
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(explicit_null)).is_null());
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(rt::Value::map({{"usage_metadata", u}}))).is(u));

  // The middle message has no usage and is skipped: 1 + 10 = 11, 2 + 20 = 22 and 3 + 30 = 33.
  rt::Value three = rt::Value::list(
      {rt::Value(tool_message(u)), rt::Value(tool_message({})), rt::Value(tool_message(usage(10, 20, 30)))});
  EXPECT_EQ(extract_token_usage_from_tool_output(command(rt::Value::map({{"messages", three}}))),
            usage(11, 22, 33));
  rt::Value one = rt::Value::list({rt::Value(tool_message({})), rt::Value(tool_message(u))});
  // With a single usage among the messages nothing is added, so that very object is returned.
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(rt::Value::map({{"messages", one}}))).is(u));
  rt::Value none = rt::Value::list({rt::Value(tool_message({}))});
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(rt::Value::map({{"messages", none}}))).is_null());
  EXPECT_TRUE(extract_token_usage_from_tool_output(command({})).is_null());
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(rt::make_map())).is_null());
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

// Tool outputs come from remote and MCP tools too: usage the reducer could not add is dropped at
// extraction, with a warning, so it cannot fail the run when the graph merges its state.
TEST_F(ToolUsageTest, MalformedToolUsageIsDroppedWithAWarning) {
  // Each row fails at a different level: the usage itself is not a map, a count is text, the
  // details are a list, and a count inside the details is text.
  const rt::Value malformed[] = {
      rt::Value("12 tokens"),
      rt::Value::map({{"input_tokens", "3"}}),
      rt::Value::map({{"input_tokens", 1}, {"input_token_details", rt::Value::list({1})}}),
      rt::Value::map({{"output_token_details", rt::Value::map({{"reasoning", "lots"}})}}),
  };
  for (const rt::Value& bad : malformed) {
    SCOPED_TRACE(bad.repr());
    // Cleared for each row, so that the count of one below belongs to this row alone.
    capture.handler().clear();
    rt::Value found = extract_token_usage_from_tool_output(rt::Value::map({{"usage_metadata", bad}}));
    EXPECT_TRUE(found.is_null());
    // The dropped usage is null, which the adder takes as an absent side: the running total stays
    // 1, 1, 2.
    EXPECT_TRUE(add_usage_metadata(usage(1, 1, 2), found) == usage(1, 1, 2));
    EXPECT_EQ(capture.messages(logging::WARNING).size(), 1u);
  }

  capture.handler().clear();
  rt::Value u = usage(1, 2, 3);
  // One bad entry does not spoil the others: only the middle message counts, and as the sole valid
  // usage it is returned itself.
  rt::Value mixed = rt::Value::list({rt::Value("not a message"), rt::Value(tool_message(u)),
                                     rt::Value(tool_message(rt::Value::map({{"total_tokens", "x"}})))});
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(rt::Value::map({{"messages", mixed}}))).is(u));
  EXPECT_TRUE(extract_token_usage_from_tool_output(command(rt::Value("not a mapping"))).is_null());
  // Two warnings from the mixed list, for the text entry and the bad total, and one for the update
  // that is not a mapping.
  EXPECT_EQ(capture.messages(logging::WARNING).size(), 3u);
}

TEST(ExtractUsage, FromAnAgentResponse) {
  rt::Value u = usage(1, 2, 3);
  rt::Value result =
      rt::Value::map({{"output", "x"}, {"full_final_state", rt::Value::map({{"total_usage", u}})}});
  // The usage is read from total_usage inside full_final_state and returned without copying. A
  // missing key at either level, a state that is not a map, or a result that is not one gives
  // null.
  EXPECT_TRUE(extract_token_usage_from_agent_response(result).is(u));
  EXPECT_TRUE(extract_token_usage_from_agent_response(rt::Value::map({{"full_final_state", rt::make_map()}}))
                  .is_null());
  EXPECT_TRUE(
      extract_token_usage_from_agent_response(rt::Value::map({{"full_final_state", "state"}})).is_null());
  EXPECT_TRUE(extract_token_usage_from_agent_response(rt::Value::map({{"output", "x"}})).is_null());
  EXPECT_TRUE(extract_token_usage_from_agent_response("result").is_null());
}

}  // namespace
