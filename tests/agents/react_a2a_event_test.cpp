/*
 * Pins down the step ids and records that the A2A event helpers produce for status, tool calls,
 * tool results and answers. An id joins a form, chosen from the event type and the tool
 * information, to a number drawn from a step counter. The tests that compare ids therefore run
 * through numbered_from_one and depend on the order of their calls. The event tests build on the
 * same ids: one checks how an event's metadata is completed, the other how a tool's chunks become
 * events handed to a writer.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/a2a_event.hpp"
#include "ornil_agents/agent/a2a_step_id.hpp"
#include "ornil_agents/utils/metadata_step_counter.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using namespace ornil_agents::agent;
using ornil_agents::schema::A2AStreamEventType;
using rt::testing::owned;

// Each case is a main task of its own with a counter record of its own, so its step numbers start at
// 1 whatever record the thread's root context holds.
template <class F>
void numbered_from_one(F body) {
  // The captured body lives in the closure, not in the coroutine frame, so the closure has to
  // outlive the run.
  rt::run(owned([body]() -> rt::Awaitable<void> {
    // The inherited record is cleared before the scope opens, so the new scope cannot carry on its
    // numbers.
    ornil_agents::utils::detail::step_counter_state_cvar().set(nullptr);
    ornil_agents::utils::start_step_counter_scope();
    co_await body();
  }));
}

// The entries hold a name and nothing else; the id forms tested here need neither call ids nor
// arguments.
rt::Value tool_calls_named(std::initializer_list<std::string> names) {
  rt::List list;
  for (const auto& name : names) list.push_back(rt::Value::map({{"name", name}}));
  return rt::Value::map({{"tool_calls", rt::Value(std::move(list))}});
}

// Gives the enum member as a runtime value, which is not the same as its text: "tool_call" as
// plain text takes another path in the id cases below.
rt::Value member(A2AStreamEventType type) { return rt::to_value(type); }

// The metadata is set on the finished tool, since the delegation checks read their flag from
// there. The tool's function only has to exist; no test calls it.
std::shared_ptr<lc::BaseTool> tool_with_metadata(std::string name, rt::Map metadata) {
  auto tool = lc::StructuredTool::from_function(std::move(name), "a tool", lc::ToolSchema{},
                                                [](rt::Map) { return rt::Value("done"); });
  tool->metadata = std::move(metadata);
  return tool;
}

TEST(ReactAgentStepId, ToolNamePrefixes) {
  // The prefix is at most four characters of one part of the name. A delegation name loses
  // "delegate_to_" and a closing "Agent" and is lower-cased, so "delegate_to_WeatherAgent" gives
  // "weat" while "Calculator" keeps its capital. A leading "tool" is passed over in
  // "tool_weather_lookup" but kept in "tool_generator", which has only two parts. An empty first
  // part, as in "_helper", gives an empty prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"delegate_to_WeatherAgent", "weat"},
      {"delegate_to_research_agent", "rese"},
      {"get_stock_price", "get"},
      {"tool_weather_lookup", "weat"},
      {"forecast_tool", "fore"},
      {"Calculator", "Calc"},
      {"_helper", ""},
      {"tool_generator", "tool"},
      {"delegate_to_Agent", ""},
      // Cut and lower-cased by characters, never inside one.
      {"天気予報", "天気予報"},
      {"天気予報ツール", "天気予報"},
      {"get_天気予報", "get"},
      {"天気予報_tool", "天気予報"},
      {"tool_Météo_now", "Mété"},
      {"delegate_to_ÉTÉAgent", "été"},
      {"delegate_to_ΣΟΦΊΑAgent", "σοφί"},
  };
  for (const auto& [name, prefix] : cases) EXPECT_EQ(extract_tool_name_prefix(name), prefix) << name;
}

TEST(ReactAgentStepId, FormsByEventTypeAndToolInformation) {
  numbered_from_one([]() -> rt::Awaitable<void> {
    // One call gives a "start" id, several give a "parent" id and a result gives "done". Among
    // several calls the lead is "agent" when all are delegations, "mixed" when some are, and
    // "tool" when none is. An entry without a name counts as "unkn", while an empty call list or
    // absent information leaves the name part out.
    const std::vector<std::pair<rt::Value, rt::Value>> inputs = {
        {member(A2AStreamEventType::STATUS_UPDATE), {}},
        {member(A2AStreamEventType::TOOL_CALL), tool_calls_named({"get_stock_price"})},
        {member(A2AStreamEventType::TOOL_CALL),
         tool_calls_named({"delegate_to_WeatherAgent", "delegate_to_NewsAgent"})},
        {member(A2AStreamEventType::TOOL_CALL), tool_calls_named({"delegate_to_WeatherAgent", "get_time"})},
        {member(A2AStreamEventType::TOOL_CALL), tool_calls_named({"a", "b", "c"})},
        {member(A2AStreamEventType::TOOL_CALL), tool_calls_named({"weather_report", "weather_alert"})},
        {member(A2AStreamEventType::TOOL_CALL), tool_calls_named({"天気予報", "週間予報"})},
        {member(A2AStreamEventType::TOOL_CALL), tool_calls_named({"\u3000天気", "予報"})},
        {member(A2AStreamEventType::TOOL_RESULT), rt::Value::map({{"name", "天気予報"}})},
        {member(A2AStreamEventType::TOOL_CALL), rt::Value::map({{"tool_calls", rt::make_list()}})},
        {member(A2AStreamEventType::TOOL_CALL), {}},
        {member(A2AStreamEventType::TOOL_CALL),
         rt::Value::map({{"tool_calls", rt::Value::list({rt::make_map()})}})},
        {member(A2AStreamEventType::TOOL_RESULT), rt::Value::map({{"name", "delegate_to_WeatherAgent"}})},
        {member(A2AStreamEventType::TOOL_RESULT), rt::Value::map({{"output", "x"}})},
        {member(A2AStreamEventType::TOOL_RESULT), {}},
        {member(A2AStreamEventType::FINAL_RESPONSE), {}},
        {member(A2AStreamEventType::CONTENT_CHUNK), {}},
        {member(A2AStreamEventType::ERROR), {}},
        {rt::Value("tool_call"), tool_calls_named({"get_stock_price"})},  // a text is no member
    };
    // For several calls the prefixes are joined and cut to six characters: "weat" and "news" make
    // "weatnews", then "weatne"; "weat" and "get" make "weatge". The cut counts characters, not
    // bytes, so the Japanese pair keeps four and two.
    const std::vector<std::string> expected = {
        "status_update_001",
        "tool_get_start_002",
        "agent_weatne_parent_003",
        "mixed_weatge_parent_004",
        "tool_abc_parent_005",
        "tool_weatwe_parent_006",
        "tool_天気予報週間_parent_007",
        "tool_天気予報_parent_008",  // white space such as U+3000 goes from the ends
        "tool_天気予報_done_009",
        "tool_start_010",
        "tool_start_011",
        "tool_unkn_start_012",
        "agent_weat_done_013",
        "tool_unkn_done_014",
        "tool_done_015",
        "final_016",
        "content_017",
        "error_018",
        "tool_call_019",
    };
    // Row i draws number i + 1, so a row added or moved shifts the suffix of all later ones. Both
    // tables must stay the same length, because expected[i] is not bounds-checked.
    for (std::size_t i = 0; i < inputs.size(); ++i)
      EXPECT_EQ(generate_meaningful_step_id(inputs[i].first, inputs[i].second), expected[i]) << i;
    // Nothing in this body awaits, so this statement is what makes the lambda a coroutine.
    co_return;
  });
}

TEST(ReactAgentStepId, LargeNumbersInFullAndErrorsAsRandomIdsThatStillConsumeANumber) {
  numbered_from_one([]() -> rt::Awaitable<void> {
    // Uses up 1 to 998, so the next two ids show the last three-digit number and the first that
    // outgrows the zero padding.
    for (int i = 1; i < 999; ++i) ornil_agents::utils::get_next_step_number();
    EXPECT_EQ(generate_meaningful_step_id(member(A2AStreamEventType::FINAL_RESPONSE)), "final_999");
    EXPECT_EQ(generate_meaningful_step_id(member(A2AStreamEventType::FINAL_RESPONSE)), "final_1000");

    // A call that is no mapping, a name that is no text, tool information that is no mapping.
    const std::vector<std::pair<A2AStreamEventType, rt::Value>> failing = {
        {A2AStreamEventType::TOOL_CALL, rt::Value::map({{"tool_calls", rt::Value::list({"get_time"})}})},
        {A2AStreamEventType::TOOL_CALL,
         rt::Value::map({{"tool_calls", rt::Value::list({rt::Value::map({{"name", 7}})})}})},
        {A2AStreamEventType::TOOL_RESULT, rt::Value("get_time")},
    };
    for (const auto& [type, info] : failing) {
      const std::string id = generate_meaningful_step_id(member(type), info);
      // Four characters of "stp_" and eight lower-case hexadecimal digits make twelve.
      EXPECT_EQ(id.size(), 12u) << id;
      EXPECT_EQ(id.substr(0, 4), "stp_");
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    }
    // The two final ids took 999 and 1000 and the three failing calls 1001 to 1003, so this one
    // gets 1004. A failure that drew no number would show up here.
    EXPECT_EQ(generate_meaningful_step_id(member(A2AStreamEventType::CONTENT_CHUNK)), "content_1004");
    co_return;
  });
}

TEST(ReactAgentStepId, DelegationByToolObjectOrByName) {
  // For a tool object the metadata flag decides, not the name: "lookup" counts as a delegation and
  // "delegate_to_X", flagged false, does not.
  const rt::Value marked = rt::Value(tool_with_metadata("lookup", rt::Map{{"is_delegation_tool", true}}));
  const rt::Value unmarked =
      rt::Value(tool_with_metadata("delegate_to_X", rt::Map{{"is_delegation_tool", false}}));
  EXPECT_TRUE(is_delegation_tool(marked));
  EXPECT_FALSE(is_delegation_tool(unmarked));
  // A mapping shaped like a tool is still no tool object, so its flag has no effect.
  EXPECT_FALSE(
      is_delegation_tool(rt::Value::map({{"metadata", rt::Value::map({{"is_delegation_tool", true}})}})));
  // With tool information, either sign is enough: the flagged instance here, or the name in the
  // next check, even though that instance is flagged false.
  EXPECT_TRUE(is_delegation_tool_from_info(rt::Value::map({{"name", "lookup"}, {"tool_instance", marked}})));
  EXPECT_TRUE(
      is_delegation_tool_from_info(rt::Value::map({{"name", "delegate_to_X"}, {"tool_instance", unmarked}})));
  EXPECT_FALSE(is_delegation_tool_name(rt::Value(42)));

  // Capturing starts only now, so the exact list of warnings at the end covers just the calls
  // below.
  ornil::testing::LogCapture capture;
  EXPECT_FALSE(is_delegation_tool_from_info(rt::Value("delegate_to_X")));
  // The malformed entry yields false in its own place instead of being skipped, which keeps the
  // answers aligned with the calls. Null calls give an empty result and add no warning.
  const rt::Value calls = rt::Value::list({rt::Value::map({{"name", "delegate_to_A"}}), rt::Value(3)});
  EXPECT_EQ(get_delegation_info_from_tool_calls(calls), (std::vector<bool>{true, false}));
  EXPECT_TRUE(get_delegation_info_from_tool_calls({}).empty());
  EXPECT_EQ(capture.handler().messages(rt::logging::WARNING),
            (std::vector<std::string>{"Unexpected tool info payload type: str",
                                      "Unexpected tool call payload type: int"}));
}

TEST(ReactAgentEventRecord, KeyOrderDefaultsAndLinkageCompletion) {
  numbered_from_one([]() -> rt::Awaitable<void> {
    ornil_agents::schema::A2AEvent plain =
        create_a2a_event("helper", A2AStreamEventType::STATUS_UPDATE, "Working");
    // The unset fields are present as nulls, in this order. "thinking_and_activity_info" is the
    // exception: it appears only when given, as the linked event below shows.
    EXPECT_EQ(plain.keys(),
              (std::vector<std::string>{"event_type", "content", "metadata", "tool_info", "is_final",
                                        "artifacts", "references", "step_usage", "total_usage"}));
    EXPECT_EQ(plain.get("event_type"), member(A2AStreamEventType::STATUS_UPDATE));
    EXPECT_EQ(plain.get("is_final"), rt::Value(false));
    for (const char* key : {"tool_info", "artifacts", "references", "step_usage", "total_usage"})
      EXPECT_TRUE(plain.get(key).is_null()) << key;
    const rt::Map& metadata = plain.get("metadata").as_map();
    EXPECT_EQ(metadata.keys(), (std::vector<std::string>{"agent_name", "step_id", "previous_step_ids"}));
    EXPECT_EQ(metadata.get("agent_name"), rt::Value("helper"));
    EXPECT_EQ(metadata.get("step_id"), rt::Value("status_update_001"));
    EXPECT_EQ(metadata.get("previous_step_ids"), rt::make_list());

    // The caller's keys win, null included, and no number is drawn; its mapping gains nothing.
    rt::Value previous = rt::Value::list({"a"});
    rt::Value given = rt::Value::map({{"step_id", nullptr}, {"previous_step_ids", previous}, {"kind", "x"}});
    auto linked = create_a2a_event("helper", A2AStreamEventType::TOOL_CALL, "c",
                                   {.metadata = given, .thinking_and_activity_info = rt::make_map()});
    const rt::Map& kept = linked.get("metadata").as_map();
    // The caller's keys keep their places and the missing agent_name goes last, whereas metadata
    // built from nothing starts with it.
    EXPECT_EQ(kept.keys(), (std::vector<std::string>{"step_id", "previous_step_ids", "kind", "agent_name"}));
    EXPECT_TRUE(kept.get("step_id").is_null());
    // Compares identity rather than content: the event holds the caller's own list.
    EXPECT_TRUE(kept.get("previous_step_ids").is(previous));
    EXPECT_EQ(given.as_map().size(), 3u);
    EXPECT_EQ(linked.keys().back(), "thinking_and_activity_info");

    // Metadata that is no mapping starts empty.
    auto from_text = create_a2a_event("helper", A2AStreamEventType::FINAL_RESPONSE, "done",
                                      {.metadata = rt::Value::list({"x"})});
    // The first event drew 1 and the linked one drew nothing, so this id is number 2.
    EXPECT_EQ(from_text.get("metadata").as_map().get("step_id"), rt::Value("final_002"));
    co_return;
  });
}

TEST(ReactAgentEventRecord, StreamingToolChunksOnlyToolCallsAndResultsWrittenOnce) {
  numbered_from_one([]() -> rt::Awaitable<void> {
    auto written = std::make_shared<std::vector<rt::Value>>();
    // The lambda's coroutine reads the vector through its closure, so the writer is a named local
    // that outlives the awaits below.
    ToolEventWriter writer = [written](rt::Value record) -> rt::Awaitable<void> {
      written->push_back(std::move(record));
      co_return;
    };
    // Only the first, second and third chunks are to be written. A type counts as a member or as
    // the member's value in text; the member's name "TOOL_RESULT" does not match. Status updates
    // in either form, a missing type and a number are dropped without an error.
    const std::vector<rt::Value> chunks = {
        rt::Value::map({{"event_type", "tool_result"},
                        {"content", "ok"},
                        {"tool_info", rt::Value::map({{"name", "get_time"}})}}),
        rt::Value::map({{"event_type", member(A2AStreamEventType::TOOL_CALL)}}),
        rt::Value::map({{"event_type", member(A2AStreamEventType::TOOL_CALL)}, {"content", nullptr}}),
        rt::Value::map({{"event_type", "TOOL_RESULT"}, {"content", "name, not value"}}),
        rt::Value::map({{"event_type", "status_update"}}),
        rt::Value::map({{"event_type", member(A2AStreamEventType::STATUS_UPDATE)}}),
        rt::Value::map({{"content", "no type"}}),
        rt::Value::map({{"event_type", 3}}),
    };
    for (const auto& chunk : chunks) co_await create_tool_streaming_event("helper", chunk, writer, "clock");

    EXPECT_EQ(written->size(), 3u);
    // ASSERT_EQ expands to a plain return, which a coroutine may not contain, so this check guards
    // the indexing below.
    if (written->size() != 3u) co_return;
    const rt::Map& result = (*written)[0].as_map();
    // The chunk gave its type as text, and the record carries the enum member.
    EXPECT_EQ(result.get("event_type"), member(A2AStreamEventType::TOOL_RESULT));
    EXPECT_EQ(result.get("content"), rt::Value("ok"));
    EXPECT_EQ(result.get("metadata").get("step_id"), rt::Value("tool_get_done_001"));
    // A chunk without content gets a default text naming the tool; one whose content is null,
    // checked next, keeps the null.
    EXPECT_EQ((*written)[1].get("content"), rt::Value("Processing with tools: clock"));
    EXPECT_TRUE((*written)[2].get("content").is_null());

    bool refused = false;
    try {
      // A chunk that is no mapping at all raises, unlike a mapping with an unusable type, which is
      // passed over.
      co_await create_tool_streaming_event("helper", rt::Value("text"), writer, "clock");
    } catch (const rt::TypeError&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
  });
}

}  // namespace
