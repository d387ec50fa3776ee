/*
 * Checks the functions that build the metadata maps sent along with agent output. One builds kind,
 * message and status from a text, one chooses among three shapes by comparing the text with fixed
 * contents, and one adds a thinking record for tool runs. Caller entries are merged over the built
 * ones in most shapes, so the tests look at the key order as well as the values, and at whether
 * the caller's own map stays unchanged.
 */
#include <gtest/gtest.h>

#include "ornil_agents/utils/metadata_helper.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::utils;

// Gives the keys in stored order, so order can be checked apart from content.
std::vector<std::string> keys(const rt::Value& v) { return v.as_map().keys(); }

// The same message in two languages. Content without a known translation carries the same text
// under both keys.
rt::Value message(std::string_view en, std::string_view id) {
  return rt::Value::map({{"en", en}, {"id", id}});
}

TEST(MetadataVocabulary, MembersAreTheirTexts) {
  EXPECT_TRUE(Kind::FINAL_THINKING_STEP == "final_agent_thinking_step");
  EXPECT_TRUE(MetadataFieldKeys::STEP_USAGE == STEP_USAGE_KEY);
  EXPECT_TRUE(MetadataFieldKeys::TOTAL_USAGE == TOTAL_USAGE_KEY);
  EXPECT_EQ(rt::to_value(Status::RUNNING), rt::Value("running"));
  // As map keys and values a member is its text, so it serialises as the text.
  rt::Value m =
      rt::Value::map({{std::string(rt::to_string(MetadataFieldKeys::KIND)), rt::to_value(Kind::TOKEN)}});
  EXPECT_EQ(rt::dump_json(m), R"({"kind": "token"})");
  // Adding or removing a member changes this count, so it has to be updated together with the
  // enum.
  EXPECT_EQ(rt::enum_members<MetadataFieldKeys>().size(), 10u);
}

TEST(MetadataVocabulary, ThinkingRecordsAreFreshMaps) {
  rt::Value first = DEFAULT_THINKING_AND_ACTIVITY_INFO.to_value();
  // Changes the map handed out first; the next to_value call must still give the original text.
  first.as_map().set("data_value", "changed by a receiver");
  EXPECT_EQ(DEFAULT_THINKING_AND_ACTIVITY_INFO.to_value(),
            rt::Value::map({{"data_type", "thinking"},
                            {"data_value", "**Performing agent tasks**\n\nProcessing the tasks."}}));
  EXPECT_EQ(keys(FINAL_THINKING_AND_ACTIVITY_INFO.to_value()),
            (std::vector<std::string>{"data_type", "data_value"}));
}

TEST(CreateMetadata, KindMessageAndStatus) {
  struct Case {
    const char* content;
    rt::Value status;
    bool is_final;
    rt::Value expected;
  };
  // A final message swaps its content for the default text, so "The answer" does not appear in the
  // result. It also turns running into finished, but leaves stopped as it is. A message that is
  // not final keeps both its content and its status.
  const Case cases[] = {
      {"Working", rt::to_value(Status::RUNNING), false,
       rt::Value::map(
           {{"kind", "agent_default"}, {"message", message("Working", "Working")}, {"status", "running"}})},
      {"The answer", rt::to_value(Status::RUNNING), true,
       rt::Value::map({{"kind", "final_response"},
                       {"message", message("Performing agent tasks", "Melakukan tugas agen")},
                       {"status", "finished"}})},
      // Plain text "running" is the member.
      {"x", "running", true,
       rt::Value::map({{"kind", "final_response"},
                       {"message", message("Performing agent tasks", "Melakukan tugas agen")},
                       {"status", "finished"}})},
      {"x", rt::to_value(Status::STOPPED), true,
       rt::Value::map({{"kind", "final_response"},
                       {"message", message("Performing agent tasks", "Melakukan tugas agen")},
                       {"status", "stopped"}})},
      {"x", rt::to_value(Status::FINISHED), false,
       rt::Value::map({{"kind", "agent_default"}, {"message", message("x", "x")}, {"status", "finished"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    rt::Value got = create_metadata(c.content, c.status, c.is_final);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(keys(got), (std::vector<std::string>{"kind", "message", "status"}));
  }
  // The defaults are running and not final, and the status may be given as text or as the enum
  // member.
  EXPECT_EQ(create_metadata("alone"), create_metadata("alone", "running", false));
}

TEST(CreateMetadata, ExistingMetadataIsLaidOverAndLeftAlone) {
  rt::Value existing = rt::Value::map({{"extra", 1}, {"kind", "custom_kind"}});
  rt::Value got = create_metadata("c", "running", false, existing);
  EXPECT_EQ(got.get("kind"), rt::Value("custom_kind"));
  // The caller's kind replaces the built one in its first position, while the new key extra goes
  // to the end.
  EXPECT_EQ(keys(got), (std::vector<std::string>{"kind", "message", "status", "extra"}));
  EXPECT_EQ(keys(existing), (std::vector<std::string>{"extra", "kind"}));
  // An identity check: the result must be a map of its own, not the caller's map handed back.
  EXPECT_FALSE(got.is(existing));
  EXPECT_EQ(create_metadata("c", "running", false, rt::make_map()), create_metadata("c"));
}

TEST(CreateStatusUpdateMetadata, ThreeBranches) {
  rt::Value custom = rt::Value::map({{"time", 2.5}, {"step_id", "s1"}});

  // The closing text gives a fixed record: the caller's time and step_id are dropped, and there is
  // no message or status.
  rt::Value closing = create_status_update_metadata(FINAL_AGENT_THINKING_FINISHED_CONTENT, custom);
  EXPECT_EQ(closing,
            rt::Value::map({{"kind", "final_agent_thinking_step"},
                            {"thinking_and_activity_info", FINAL_THINKING_AND_ACTIVITY_INFO.to_value()}}));

  rt::Value step = create_status_update_metadata("Performing agent tasks");
  EXPECT_EQ(step, rt::Value::map({{"kind", "agent_step"},
                                  {"message", message("Performing agent tasks", "Melakukan tugas agen")},
                                  {"status", "running"},
                                  {"time", 0.0}}));
  // The time must be a floating-point value even when it is the default zero.
  EXPECT_TRUE(step.get("time").is_double());
  rt::Value timed = create_status_update_metadata("Performing agent tasks", custom);
  EXPECT_EQ(timed.get("time"), rt::Value(2.5));
  // The caller's 2.5 takes the place of the default time without moving it, and step_id is added
  // after it.
  EXPECT_EQ(keys(timed), (std::vector<std::string>{"kind", "message", "status", "time", "step_id"}));

  // Exact comparison: the lower-case default message is other content.
  EXPECT_EQ(create_status_update_metadata("performing agent tasks"),
            rt::Value::map({{"kind", "agent_default"},
                            {"message", message("performing agent tasks", "performing agent tasks")},
                            {"status", "running"}}));
  // Other content takes the caller's entries too, so the given status wins over running.
  EXPECT_EQ(create_status_update_metadata("Other", rt::Value::map({{"status", "finished"}})).get("status"),
            rt::Value("finished"));
}

TEST(CreateToolProcessingMetadata, KeepsTheGivenEntriesAndAddsThinking) {
  rt::Value expected_default =
      rt::Value::map({{"kind", "agent_thinking_step"},
                      {"thinking_and_activity_info", DEFAULT_THINKING_AND_ACTIVITY_INFO.to_value()}});
  // No metadata and an empty map give the same result, with the default thinking record because
  // there is no tool to name.
  EXPECT_EQ(create_tool_processing_metadata(), expected_default);
  EXPECT_EQ(create_tool_processing_metadata(rt::make_map()), expected_default);

  rt::Value tool_info =
      rt::Value::map({{"tool_calls", rt::Value::list({rt::Value::map({{"name", "get_weather"}})})}});
  rt::Value original =
      rt::Value::map({{"kind", "agent_step"}, {"status", "running"}, {"tool_info", tool_info}});
  rt::Value got = create_tool_processing_metadata(original);
  // The kind is overwritten in place and the thinking record goes last, so the caller's order is
  // kept.
  EXPECT_EQ(keys(got),
            (std::vector<std::string>{"kind", "status", "tool_info", "thinking_and_activity_info"}));
  EXPECT_EQ(got.get("kind"), rt::Value("agent_thinking_step"));
  // The nested tool_info is shared with the caller, not copied, so changing it through the result
  // would change the caller's as well.
  EXPECT_TRUE(got.get("tool_info").is(tool_info));
  // The tool name is turned into words for display: get_weather becomes Get Weather.
  EXPECT_EQ(got.get("thinking_and_activity_info").get("data_value"),
            rt::Value("**Processing Agent with Tools**\n\nRunning tool Get Weather"));
  // Only the result gets the new kind and record; the outer map passed in stays as it was.
  EXPECT_EQ(original.get("kind"), rt::Value("agent_step"));
  EXPECT_FALSE(original.contains("thinking_and_activity_info"));

  // A record already there stays, even an empty or null one.
  for (rt::Value present : {rt::make_map(), rt::Value()}) {
    // The presence of the key decides, not its value. The tool_info is there because it would
    // otherwise lead to a generated record that replaced the empty or null one.
    rt::Value with = rt::Value::map({{"thinking_and_activity_info", present}, {"tool_info", tool_info}});
    EXPECT_TRUE(create_tool_processing_metadata(with).get("thinking_and_activity_info").is(present));
  }
}

}  // namespace
