/*
 * Checks the stream event types of agent-to-agent messages and the keyed records that carry them.
 * A type turns into text and back through the enumeration helpers, but inside an event it is
 * stored as a member and does not equal its text. Code reading an event therefore uses enum_cast,
 * which yields nothing for text or a missing key, while enum_from_value is the strict way from
 * text to member and throws on a mismatch.
 */
#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/schema/a2a.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_agents::schema::A2AEvent;
using ornil_agents::schema::A2AStreamEventType;
using ornil_agents::schema::ToolResultInfo;

// The rows stand in the expected declaration order and the sizes must agree, so adding, removing
// or reordering a member fails here until the table is changed too.
TEST(A2AStreamEventTypeTest, MembersInDeclarationOrderWithNameAndValue) {
  struct Row {
    A2AStreamEventType member;
    const char* name;
    const char* value;
  };
  const std::vector<Row> rows = {{A2AStreamEventType::STATUS_UPDATE, "STATUS_UPDATE", "status_update"},
                                 {A2AStreamEventType::CONTENT_CHUNK, "CONTENT_CHUNK", "content_chunk"},
                                 {A2AStreamEventType::FINAL_RESPONSE, "FINAL_RESPONSE", "final_response"},
                                 {A2AStreamEventType::TOOL_CALL, "TOOL_CALL", "tool_call"},
                                 {A2AStreamEventType::TOOL_RESULT, "TOOL_RESULT", "tool_result"},
                                 {A2AStreamEventType::ERROR, "ERROR", "error"}};
  auto members = rt::enum_members<A2AStreamEventType>();
  ASSERT_EQ(members.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(members[i], rows[i].member);
    EXPECT_EQ(rt::enum_name(rows[i].member), rows[i].name);
    EXPECT_EQ(rt::to_string(rows[i].member), rows[i].value);
    EXPECT_EQ(rt::enum_from_value<A2AStreamEventType>(rows[i].value), rows[i].member);
  }
}

TEST(A2AStreamEventTypeTest, MemberEqualsOnlyItselfNeverItsText) {
  rt::Value tool_call = rt::to_value(A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(tool_call, rt::to_value(A2AStreamEventType::TOOL_CALL));
  EXPECT_NE(tool_call, rt::Value("tool_call"));
  EXPECT_NE(tool_call, rt::Value("TOOL_CALL"));
  EXPECT_NE(tool_call, rt::to_value(A2AStreamEventType::TOOL_RESULT));
  // The member's type does not compare with text at all, nor order its members; as a Value it is
  // an enumeration member, not text.
  static_assert(!std::equality_comparable_with<A2AStreamEventType, std::string_view>);
  // A plain enum class would fail this check and the next, because the language itself orders its
  // values.
  static_assert(!std::totally_ordered<A2AStreamEventType>);
  static_assert(!std::three_way_comparable<A2AStreamEventType>);
  EXPECT_TRUE(tool_call.is_enum());
}

TEST(A2AStreamEventTypeTest, LookupOfUnknownValueRaisesValueError) {
  // Lookup is exact: a member's name, a trailing space or different letter case is not accepted.
  for (const char* text : {"FINAL_RESPONSE", "", "final_response ", "Tool_Call"})
    EXPECT_THROW(rt::enum_from_value<A2AStreamEventType>(text), rt::ValueError) << text;
  // Only the message is checked here; that this text throws at all is already required by the loop
  // above, since the catch block would otherwise just be skipped.
  try {
    rt::enum_from_value<A2AStreamEventType>("FINAL_RESPONSE");
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(e.message(), "'FINAL_RESPONSE' is not a valid A2AStreamEventType");
  }
}

TEST(A2AEventTest, ReaderMatchesTheMemberButNotItsText) {
  A2AEvent with_member{{"event_type", rt::to_value(A2AStreamEventType::TOOL_CALL)}, {"content", "x"}};
  A2AEvent with_text{{"event_type", "tool_call"}, {"content", "x"}};
  EXPECT_EQ(rt::enum_cast<A2AStreamEventType>(with_member.get("event_type")), A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(rt::enum_cast<A2AStreamEventType>(with_text.get("event_type")), std::nullopt);
  // A missing key reads as no type, the same answer as for text, so a caller has one case to
  // handle.
  EXPECT_EQ(rt::enum_cast<A2AStreamEventType>(A2AEvent{}.get("event_type")), std::nullopt);
}

TEST(A2AEventTest, OptionalValuesAndExtraKeysAreWellFormed) {
  A2AEvent event{{"event_type", rt::to_value(A2AStreamEventType::STATUS_UPDATE)},
                 {"content", "working"},
                 {"metadata", rt::make_map()},
                 {"tool_info", nullptr},
                 {"is_final", false},
                 {"artifacts", nullptr},
                 {"references", nullptr},
                 {"step_usage", nullptr},
                 {"total_usage", nullptr}};
  // A key set to null, like "tool_info", is present and counted; a key left out is not.
  EXPECT_FALSE(event.contains("thinking_and_activity_info"));
  EXPECT_EQ(event.keys().size(), 9u);
  // Keys keep the order they were given in, which must match the first nine entries of
  // A2A_EVENT_KEYS.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(event.keys()[i], ornil_agents::schema::A2A_EVENT_KEYS[i]);

  ToolResultInfo info{{"name", "search"},
                      {"args", rt::make_map()},
                      {"output", "done"},
                      {"execution_time", 0.25},
                      {"id", "call_1"}};
  EXPECT_EQ(info.get("id"), rt::Value("call_1"));
  EXPECT_EQ(info.size(), 5u);
}

}  // namespace
