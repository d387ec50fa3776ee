/*
 * Checks token usage counts and tool calls as plain data: adding usage records, and turning usage,
 * tool calls and tool call chunks into Value forms and back. Round trips compare the object read
 * back with the one written, while separate checks on the keys fix the order of the fields, which
 * comparing Values ignores. The rest covers absent parts, copies and refused input.
 */
#include <gtest/gtest.h>

#include "platform/chat/tool_call.hpp"
#include "platform/chat/usage.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using lc::UsageMetadata;

// Addition works on optionals: an absent side acts as zero, and the result is absent only when
// both sides are.
TEST(UsageMetadata, Addition) {
  struct Case {
    const char* label;
    std::optional<UsageMetadata> left, right;
    std::optional<UsageMetadata> sum;
  };
  // The fields are input, output and total counts, then the input and output details. An empty {}
  // for a detail field means absent, whereas rt::Map{} is a map that is present but empty; the
  // cases below rely on this difference.
  const UsageMetadata ten_five{10, 5, 15, {}, {}};
  const UsageMetadata one_two{1, 2, 3, {}, {}};
  // Details are added key by key: cache_read 3 and 4 give 7, and keys found on one side are
  // carried over, with the left's first. When both sides have nothing to list, the sum holds no
  // detail map at all, even if an empty one went in.
  const Case cases[] = {
      {"counts summed", ten_five, one_two, UsageMetadata{11, 7, 18, {}, {}}},
      {"absent left gives right", std::nullopt, one_two, one_two},
      {"absent right gives left", ten_five, std::nullopt, ten_five},
      {"both absent", std::nullopt, std::nullopt, std::nullopt},
      {"details merged by key, left's keys first",
       UsageMetadata{1, 1, 2, rt::Map{{"cache_read", 3}, {"audio", 1}}, {}},
       UsageMetadata{1, 1, 2, rt::Map{{"cache_creation", 2}, {"cache_read", 4}}, rt::Map{{"reasoning", 5}}},
       UsageMetadata{2, 2, 4, rt::Map{{"cache_read", 7}, {"audio", 1}, {"cache_creation", 2}},
                     rt::Map{{"reasoning", 5}}}},
      {"empty details on both sides are left out", UsageMetadata{1, 0, 1, rt::Map{}, {}},
       UsageMetadata{1, 0, 1, rt::Map{}, rt::Map{}}, UsageMetadata{2, 0, 2, {}, {}}},
      {"empty details beside non-empty ones", UsageMetadata{0, 0, 0, rt::Map{}, {}},
       UsageMetadata{0, 0, 0, rt::Map{{"cache_read", 1}}, {}},
       UsageMetadata{0, 0, 0, rt::Map{{"cache_read", 1}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<UsageMetadata> sum = c.left + c.right;
    // Stops the test on a mismatch, because the comparison further down dereferences both
    // optionals.
    ASSERT_EQ(sum.has_value(), c.sum.has_value());
    if (!sum) continue;
    EXPECT_EQ(*sum, *c.sum);
    // Detail order shows in the Value form, which ignores order when compared; check it apart.
    if (sum->input_token_details) {
      EXPECT_EQ(sum->input_token_details->keys(), c.sum->input_token_details->keys());
    }
  }
}

// The left count is the text "3". It is not read as a number, so adding it to 1 raises a
// TypeError.
TEST(UsageMetadata, DetailCountThatIsNotAnIntCannotBeSummed) {
  UsageMetadata left{0, 0, 0, rt::Map{{"cache_read", "3"}}, {}};
  UsageMetadata right{0, 0, 0, rt::Map{{"cache_read", 1}}, {}};
  EXPECT_THROW(left + right, rt::TypeError);
}

// Absent details are left out of the form entirely rather than written as null.
TEST(UsageMetadata, ValueFormListsDetailsOnlyWhenPresent) {
  UsageMetadata plain{10, 5, 15, {}, {}};
  EXPECT_EQ(plain.to_value().as_map().keys(),
            (std::vector<std::string>{"input_tokens", "output_tokens", "total_tokens"}));
  EXPECT_EQ(UsageMetadata::from_value(plain.to_value()), plain);

  UsageMetadata detailed{10, 5, 15, {}, rt::Map{{"reasoning", 2}}};
  EXPECT_EQ(
      detailed.to_value().as_map().keys(),
      (std::vector<std::string>{"input_tokens", "output_tokens", "total_tokens", "output_token_details"}));
  EXPECT_EQ(UsageMetadata::from_value(detailed.to_value()), detailed);

  // The three required counts are present, so the unknown field cost is the sole reason for the
  // refusal.
  try {
    UsageMetadata::from_value(
        rt::Value::map({{"input_tokens", 1}, {"output_tokens", 1}, {"total_tokens", 2}, {"cost", 0.1}}));
    FAIL() << "accepted an unknown field";
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(e.what(), "UsageMetadata has no field 'cost'");
  }
}

// Covers a complete call, a call without an id, and a chunk holding part of a call.
TEST(ToolCall, ValueForms) {
  lc::ToolCall call{"c1", "search", rt::Map{{"q", "x"}, {"filters", rt::Value::map({{"lang", "en"}})}}};
  rt::Value form = call.to_value();
  EXPECT_EQ(form.as_map().keys(), (std::vector<std::string>{"id", "name", "args", "type"}));
  EXPECT_EQ(form.get("type"), rt::Value("tool_call"));
  EXPECT_EQ(lc::ToolCall::from_value(form), call);
  // The form's arguments are a copy: changing them leaves the call alone.
  form.at("args").at("filters").as_map().set("lang", "de");
  EXPECT_EQ(call.args.at("filters").get("lang"), rt::Value("en"));

  // An absent id is written as null, unlike absent usage details, and reads back as absent.
  lc::ToolCall no_id{std::nullopt, "clock", {}};
  EXPECT_TRUE(no_id.to_value().at("id").is_null());
  EXPECT_EQ(lc::ToolCall::from_value(no_id.to_value()), no_id);

  // A chunk's args are raw text that may be cut off anywhere, so the unfinished JSON here must
  // survive the round trip unparsed.
  lc::ToolCallChunk chunk{std::nullopt, "f", "{\"a\"", 2};
  rt::Value chunk_form = chunk.to_value();
  EXPECT_EQ(chunk_form.as_map().keys(), (std::vector<std::string>{"id", "name", "args", "index", "type"}));
  EXPECT_EQ(chunk_form.get("type"), rt::Value("tool_call_chunk"));
  EXPECT_EQ(lc::ToolCallChunk::from_value(chunk_form), chunk);
  // Every field of a chunk may be missing, including the type tag, and an empty map reads as a
  // default chunk.
  EXPECT_EQ(lc::ToolCallChunk::from_value(rt::Value::map({})), lc::ToolCallChunk{});
}

}  // namespace
