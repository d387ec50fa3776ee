// The tool output manager as the agents use it (store, look up, summarise) and the reference resolver.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::utils::langgraph;
namespace langgraph = ornil_agents::utils::langgraph;

// Checks how outputs are stored and offered, and how references to them are resolved. The first
// fixture stores outputs under a stepped clock, reads them back by thread and call id, and parses
// a thread's JSON summary. The second seeds a manager and sends argument maps through a resolver,
// which replaces reference strings with data read from that manager or raises an error naming the
// reference. The final test joins both halves by feeding the summary's references back to the
// resolver.
class ToolOutputManagerTest : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  // Constructed after the logger manager and destroyed before it, so the capture lives wholly
  // within its lifetime.
  ornil::testing::LogCapture capture;
  // Starts at a fixed time and moves only when store() advances it. Declared before the manager,
  // so it exists when the manager is constructed.
  rt::clock::TestClock clock{rt::clock::WallTime(std::chrono::seconds(1'700'000'000))};
  langgraph::ToolOutputManager manager;

  void store(std::string call_id, rt::Value data, std::string thread = "t1") {
    manager.store_output({.call_id = std::move(call_id), .tool_name = "report", .data = std::move(data),
                          .tool_args = {{"n", 1}}, .thread_id = std::move(thread), .agent_name = "writer"});
    // A second passes after each store, so no two outputs stored through this helper share a clock
    // reading and newest-first order has no ties.
    clock.advance(std::chrono::seconds(1));
  }
};

// Thread and call id together name an output: call_1 in t1 and call_1 in t2 are separate entries.
TEST_F(ToolOutputManagerTest, OutputsAreKeptPerThreadAndReplacedByCallId) {
  EXPECT_FALSE(manager.has_outputs());
  const rt::Value rows = rt::Value::list({1, 2});
  store("call_1", rows);
  store("call_1", rt::Value("other thread"), "t2");
  EXPECT_TRUE(manager.has_outputs("t1"));
  // Nothing was stored under a thread called "", yet the answer is true: an empty name is not
  // looked up as a thread of its own.
  EXPECT_TRUE(manager.has_outputs(""));
  EXPECT_FALSE(manager.has_outputs("t3"));

  std::optional<ToolOutput> output = manager.get_output("call_1", "t1");
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->data.is(rows));  // the stored value itself
  EXPECT_EQ(output->tool_name, "report");
  EXPECT_EQ(output->agent_name, "writer");
  EXPECT_EQ(manager.get_output("call_1", "t2")->data, rt::Value("other thread"));
  // An unknown call id and an unknown thread both give an empty optional, not an exception.
  EXPECT_FALSE(manager.get_output("call_2", "t1"));
  EXPECT_FALSE(manager.get_output("call_1", "t3"));

  // Drops whatever was logged so far, so the exact list below can hold only what the repeated
  // store logs.
  capture.handler().clear();
  store("call_1", rt::Value("again"));
  EXPECT_EQ(manager.get_output("call_1", "t1")->data, rt::Value("again"));
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            std::vector<std::string>{"Overwriting existing tool output for call_id: call_1 in thread: t1"});
}

TEST_F(ToolOutputManagerTest, TheSummaryListsTheNewestFirstWithCutPreviews) {
  // A thread without outputs gives an empty JSON array, not an empty string, so the result still
  // parses.
  EXPECT_EQ(manager.generate_summary("t1"), "[]");
  // 150 and 151 characters sit on either side of the preview limit: the first is shown whole, the
  // second loses its last character and gains "...".
  store("old", rt::Value(std::string(150, 'a')));
  store("mid", rt::Value(std::string(151, 'b')));
  store("new", rt::Value::map({{"caf\xC3\xA9", 1}}));
  // Has no agent name and empty data, for the check of left-out keys at the end. It goes to t2 so
  // that t1 keeps exactly three entries.
  manager.store_output({.call_id = "bare", .tool_name = "t", .data = rt::Value(""), .tool_args = {}, .thread_id = "t2"});

  const rt::Value summary = rt::parse_json(manager.generate_summary("t1"));
  ASSERT_EQ(summary.as_list().size(), 3u);
  EXPECT_EQ(summary.as_list()[0].get("reference"), rt::Value("$tool_output.new"));
  // The preview is the map's text form with single quotes, not JSON nested inside JSON.
  EXPECT_EQ(summary.as_list()[0].get("data_preview"), rt::Value("{'caf\xC3\xA9': 1}"));
  EXPECT_EQ(summary.as_list()[1].get("data_preview"), rt::Value(std::string(150, 'b') + "..."));
  EXPECT_EQ(summary.as_list()[2].get("data_preview"), rt::Value(std::string(150, 'a')));
  // Compared as a vector, so the order of the keys counts as well as their names.
  EXPECT_EQ(summary.as_list()[2].as_map().keys(),
            (std::vector<std::string>{"reference", "tool", "agent", "data_preview"}));
  // Searches the raw text, because parsing has already turned the escape back into the character
  // compared above.
  EXPECT_NE(manager.generate_summary("t1").find("caf\\u00e9"), std::string::npos);  // ASCII only

  EXPECT_EQ(rt::parse_json(manager.generate_summary("t1", 1)).as_list().size(), 1u);
  // A negative limit still yields entries beginning with the newest, whereas 0 yields the empty
  // array.
  EXPECT_EQ(rt::parse_json(manager.generate_summary("t1", -2)).as_list()[0].get("reference"),
            rt::Value("$tool_output.new"));
  EXPECT_EQ(manager.generate_summary("t1", 0), "[]");
  // Comparing the whole text fixes the two-space indent, and shows that an empty agent and an
  // empty preview lose their keys instead of appearing as "".
  EXPECT_EQ(manager.generate_summary("t2"),
            "[\n  {\n    \"reference\": \"$tool_output.bare\",\n    \"tool\": \"t\"\n  }\n]");
}

// Seeds three outcomes for a lookup from t1: real data, a stored null, and an id that exists only
// in t2.
class ToolOutputReferences : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  langgraph::ToolOutputManager manager;
  // Takes the manager's config, so the manager must stay declared above it: members are
  // initialised in declaration order.
  ToolReferenceResolver resolver{manager.config};
  // Kept as a member so that tests can compare by identity with is(), not just by equality.
  rt::Value stored = rt::Value::map({{"rows", rt::Value::list({1, 2})}});

  void SetUp() override {
    manager.store_output({.call_id = "call_1", .tool_name = "report", .data = stored, .tool_args = {}, .thread_id = "t1"});
    manager.store_output({.call_id = "nothing", .tool_name = "t", .data = rt::Value(), .tool_args = {}, .thread_id = "t1"});
    manager.store_output(
        {.call_id = "elsewhere", .tool_name = "t", .data = rt::Value(1), .tool_args = {}, .thread_id = "t2"});
  }
  rt::Map resolve(const rt::Map& args, std::optional<std::string> thread = "t1") {
    return resolver.resolve_references(args, manager, thread);
  }
  // The text form of the error a single argument value raises.
  std::string failure(const std::string& reference, std::optional<std::string> thread = "t1") {
    try {
      resolve({{"a", reference}}, std::move(thread));
    } catch (const ToolReferenceError& error) {
      return error.what();
    }
    // Matches no expected error text, so an argument that resolves without an error fails the
    // caller's comparison.
    return "resolved";
  }
};

TEST_F(ToolOutputReferences, ReferencesAnywhereInMappingsAndListsBecomeTheStoredData) {
  const rt::Value plain = rt::Value::list({"$tool_output.call_1"});
  // The nested reference ends in one newline, which is still accepted. "text" holds a reference in
  // mid-sentence, which is not replaced: the whole string has to be the reference.
  const rt::Map args{{"top", "$tool_output.call_1"},
                     {"deep", rt::Value::map({{"list", rt::Value::list({rt::Value::map({{"x", "$tool_output.call_1\n"}})})}})},
                     {"empty", "$tool_output.nothing"},
                     {"text", "see $tool_output.call_1"},
                     {"number", 3}};
  const rt::Map resolved = resolve(args);
  EXPECT_EQ(resolved.keys(), args.keys());
  EXPECT_TRUE(resolved.at("top").is(stored));
  EXPECT_TRUE(resolved.at("deep").get("list").as_list()[0].get("x").is(stored));
  // A stored null resolves to null and is not mistaken for a missing output.
  EXPECT_TRUE(resolved.at("empty").is_null());
  EXPECT_EQ(resolved.at("text"), rt::Value("see $tool_output.call_1"));
  EXPECT_EQ(args.at("top"), rt::Value("$tool_output.call_1"));  // the model's arguments stay as they are

  // Plain texts: no prefix at the very start, or not in exactly that spelling.
  for (const char* text : {" $tool_output.abc", "$Tool_output.abc", "$tool_outputabc", "x"})
    EXPECT_EQ(resolve({{"a", text}}).at("a"), rt::Value(text)) << text;
  EXPECT_EQ(resolve({{"a", plain}}).at("a").as_list()[0], rt::Value(stored));
}

TEST_F(ToolOutputReferences, MalformedAndMissingReferencesNameThemselves) {
  // The first dot before "Expected" belongs to the prefix, the second ends the sentence.
  EXPECT_EQ(failure("$tool_output."),
            "Invalid reference format: $tool_output.. Expected: $tool_output.<call_id> | Reference: $tool_output.");
  // These begin with the prefix, so they raise an error instead of passing as plain text. One
  // final newline is tolerated, but not two, nor "\r\n". A dot, a space or a non-ASCII letter
  // breaks the id, and so does a 51st character.
  const std::vector<std::string> malformed = {"$tool_output.abc\n\n", "$tool_output.abc\r\n", "$tool_output.abc ",
                                              "$tool_output.a.b",     "$tool_output.caf\xC3\xA9",
                                              "$tool_output." + std::string(51, 'a')};
  for (const std::string& bad : malformed)
    EXPECT_EQ(failure(bad).rfind("Invalid reference format: " + bad + ". Expected: ", 0), 0u) << bad;
  EXPECT_EQ(match_tool_output_reference("$tool_output." + std::string(50, 'a')), std::string(50, 'a'));
  // The tolerated newline is not part of the returned id.
  EXPECT_EQ(match_tool_output_reference("$tool_output.a-B_9\n"), "a-B_9");

  EXPECT_EQ(failure("$tool_output.abc"),
            "Tool output not found for call ID: abc in thread t1 | Reference: $tool_output.abc | Call ID: abc");
  // Reads the same as for an id stored nowhere, so the text gives no hint that t2 has this output.
  EXPECT_EQ(failure("$tool_output.elsewhere"),
            "Tool output not found for call ID: elsewhere in thread t1 | Reference: $tool_output.elsewhere | "
            "Call ID: elsewhere");
  // Without a thread, the "in thread" part is left out of the message.
  EXPECT_EQ(failure("$tool_output.abc", std::nullopt),
            "Tool output not found for call ID: abc | Reference: $tool_output.abc | Call ID: abc");

  // The first bad reference in walk order is the one reported.
  try {
    // Holds three bad references. "a" comes before "b" and lists are walked front to back, so the
    // missing "first" is reported ahead of the malformed item after it; formats are not checked in
    // a pass of their own.
    resolve({{"a", rt::Value::list({"$tool_output.first", "$tool_output."})}, {"b", "$tool_output.second"}});
    FAIL() << "resolved";
  } catch (const ToolReferenceError& error) {
    EXPECT_EQ(error.call_id, "first");
    EXPECT_EQ(error.message(), "Tool output not found for call ID: first in thread t1");
  }

  // Empty parts vanish together with their label and separator.
  EXPECT_STREQ(ToolReferenceError("just this").what(), "just this");
  EXPECT_STREQ(ToolReferenceError("m", "", "", rt::Map{{"k", 1}}).what(), "m | Details: {'k': 1}");
}

}  // namespace

// Every reference the summary offers resolves to its own output, whatever form the provider gave
// the call id: a provider's "functions.gen:0", an id past the reference's length, and an id that
// fits but is already the reference of an earlier output. Ids that fit stay their own reference.
TEST_F(ToolOutputReferences, EveryOfferedReferenceResolvesToItsOwnOutput) {
  const std::string long_id(60, 'x');
  // The two long ids share their first 60 characters, so merely cutting them to 50 would give both
  // the same reference.
  const std::vector<std::string> call_ids = {"functions.gen:0", "functions.gen:1", long_id, long_id + "y",
                                             "call_1"};
  for (const std::string& call_id : call_ids)
    manager.store_output({.call_id = call_id,
                          .tool_name = "gen",
                          .data = rt::Value("data of " + call_id),
                          .tool_args = {},
                          .thread_id = "t3"});
  // The id the first output is offered under, given to another call of the thread as its own.
  std::string first_offered;
  // The limit of 10 is above the number of outputs, so none is left out.
  const rt::Value before = rt::parse_json(manager.generate_summary("t3", 10));
  for (const rt::Value& entry : before.as_list())
    if (entry.get("data_preview") == rt::Value("data of functions.gen:0"))
      first_offered = entry.get("reference").as_text();
  // Without its prefix the offered reference is a valid id, so this call id would by itself claim
  // a reference already given out.
  manager.store_output({.call_id = first_offered.substr(TOOL_OUTPUT_REFERENCE_PREFIX.size()),
                        .tool_name = "gen",
                        .data = rt::Value("data of the look-alike"),
                        .tool_args = {},
                        .thread_id = "t3"});

  const rt::Value summary = rt::parse_json(manager.generate_summary("t3", 10));
  // Five call ids plus the look-alike. Had the look-alike replaced the first output, there would
  // be five.
  ASSERT_EQ(summary.as_list().size(), 6u);
  std::set<std::string> offered;
  for (const rt::Value& entry : summary.as_list()) {
    const std::string reference = entry.get("reference").as_text();
    EXPECT_TRUE(offered.insert(reference).second) << reference << " is offered twice";
    EXPECT_TRUE(match_tool_output_reference(reference)) << reference;
    // The preview shows which output the entry stands for; its reference must give that data.
    const rt::Value data = resolve({{"a", reference}}, "t3").at("a");
    // Works because the previews are uncut: the longest data is 8 + 61 = 69 characters, below the
    // limit of 150.
    EXPECT_EQ(data, entry.get("data_preview")) << reference;
  }
  EXPECT_TRUE(offered.count("$tool_output.call_1"));
  // The earlier output keeps its reference; the look-alike is the one offered under a different
  // one.
  EXPECT_EQ(resolve({{"a", first_offered}}, "t3").at("a"), rt::Value("data of functions.gen:0"));
  // A readable form: the id's own characters, then a hash.
  EXPECT_EQ(first_offered.rfind("$tool_output.functions_gen_0-", 0), 0u) << first_offered;
  // The output is still kept and read back under the call id it came with.
  EXPECT_EQ(manager.get_output("functions.gen:0", "t3")->data, rt::Value("data of functions.gen:0"));
  // Stored again under the same call id, an output keeps its reference.
  manager.store_output({.call_id = "functions.gen:0",
                        .tool_name = "gen",
                        .data = rt::Value("again"),
                        .tool_args = {},
                        .thread_id = "t3"});
  // A reference handed out before the replacement leads to the new data, not to the old.
  EXPECT_EQ(resolve({{"a", first_offered}}, "t3").at("a"), rt::Value("again"));
}
