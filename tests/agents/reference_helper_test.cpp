/*
 * Runs the reference helpers on hand-made chunks and checks which come back, in what order, and
 * what was logged. Extraction asks the tool's hook first and looks at a command's "references"
 * update only when the hook yields nothing usable; either way non-chunks and repeats are gone from
 * the result. The fixture supplies the chunks and a log capture, which a test clears when it
 * checks the log in stages. Items are compared by identity, so a chunk that was copied or rebuilt
 * on the way fails. The later tests cover the state reducer, the reader of agent responses and the
 * form references take in event metadata.
 */
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "ornil_agents/utils.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils;
using ornil_core::Chunk;

rt::Value chunk(rt::Value content, rt::Value metadata = rt::make_map()) {
  return rt::Value(Chunk::make(std::move(content), std::move(metadata)));
}

// The command sits behind a shared pointer inside the value, so a test can pass it as a tool's
// output and also take the same command back out with object_as.
rt::Value command_with(rt::Value update) {
  return rt::Value(std::make_shared<lg::Command>(std::move(update)));
}

// A tool whose reference hook does what the case needs; without a hook unless one is given.
class ReferenceTool : public lc::BaseTool {
 public:
  explicit ReferenceTool(std::function<rt::Value(const rt::Value&)> hook = nullptr)
      : BaseTool("reference_tool", "returns references"), hook_(std::move(hook)) {}
  std::string type_name() const override { return "ReferenceTool"; }
  // Public so that a test can switch it between two extractions on one tool.
  bool save_history = false;
  bool save_output_history() const override { return save_history; }
  // An empty std::function converts to false, so a tool built without a hook reports no formatter.
  // format_agent_reference may be called only when this is true, since calling an empty
  // std::function throws.
  bool has_reference_formatter() const override { return static_cast<bool>(hook_); }
  rt::Value format_agent_reference(const rt::Value& output) override { return hook_(output); }

 protected:
  // The tests here hand outputs to the extraction directly, so this body does not run in them.
  rt::Awaitable<rt::Value> arun(rt::Map, lc::RunnableConfig) override { co_return rt::Value("output"); }

 private:
  std::function<rt::Value(const rt::Value&)> hook_;
};

// GoogleTest builds a new fixture for each test, so chunks and captured records do not carry over.
// Members are built in the order written: the manager exists before the capture starts and is
// destroyed after it.
class ReferenceTest : public ::testing::Test {
 protected:
  LoggerManager manager;
  ornil::testing::LogCapture capture;
  rt::Value a = chunk("alpha");
  // Same content as a but different metadata, to show what counts as a repeat and which of the two
  // is kept.
  rt::Value a_again = chunk("alpha", rt::Value::map({{"source", "other"}}));
  rt::Value b = chunk("beta");
};

// Compares by identity and position. A failed ASSERT leaves this helper only, and the calling test
// goes on; the size check has to come first because it guards the indexing below.
void expect_same_items(const rt::Value& got, std::initializer_list<rt::Value> expected) {
  ASSERT_TRUE(got.is_list());
  ASSERT_EQ(got.as_list().size(), expected.size());
  size_t i = 0;
  // i has already moved on when a failure message is printed, so a printed 1 means the first item.
  for (const rt::Value& item : expected) EXPECT_TRUE(got.as_list()[i++].is(item)) << i;
}

TEST_F(ReferenceTest, HookResultsAndTheirNormalisation) {
  // A hook may return a bare chunk; it comes back as a list of one.
  ReferenceTool one([&](const rt::Value&) { return a; });
  expect_same_items(extract_references_from_tool(one, "out"), {a});

  // Both chunks contain "alpha", so the second is a repeat despite its own metadata, and the first
  // one stays.
  ReferenceTool duplicates([&](const rt::Value&) { return rt::Value::list({a, a_again}); });
  expect_same_items(extract_references_from_tool(duplicates, "out"), {a});

  // Sources are never combined: the hook's [A] wins over the command's [B].
  ReferenceTool hook_and_command([&](const rt::Value&) { return rt::Value::list({a}); });
  // This command is the output for the next cases too, so falling through to it would show up as
  // b.
  rt::Value output = command_with(rt::Value::map({{"references", rt::Value::list({b})}}));
  expect_same_items(extract_references_from_tool(hook_and_command, output), {a});

  // A hook list that validation empties does not fall through to the command.
  ReferenceTool not_chunks([](const rt::Value&) { return rt::Value::list({rt::Value("x")}); });
  expect_same_items(extract_references_from_tool(not_chunks, output), {});
  // The debug record shows that the list was accepted and its item screened out; a form refused as
  // a whole gives a warning instead, as in the next case.
  EXPECT_EQ(capture.messages(logging::DEBUG),
            (std::vector<std::string>{"Skipping non-Chunk reference: <class 'str'>"}));

  // An invalid form is reported and counts as none; the command is tried next.
  capture.handler().clear();
  // A map is not taken for a chunk, even with a "content" key.
  ReferenceTool invalid([&](const rt::Value&) { return rt::Value::map({{"content", "alpha"}}); });
  expect_same_items(extract_references_from_tool(invalid, output), {b});
  EXPECT_EQ(
      capture.messages(logging::WARNING),
      (std::vector<std::string>{"Invalid reference data format from ReferenceTool: {'content': 'alpha'}"}));

  // A null from the hook means no references, and "out" is not a command, so the result is an
  // empty list and not null.
  ReferenceTool none([](const rt::Value&) { return rt::Value(); });
  expect_same_items(extract_references_from_tool(none, "out"), {});
}

// The flag changes the log and nothing else: the same chunk comes back with it on and off.
TEST_F(ReferenceTest, AWishToSaveOutputHistoryIsOnlyNoted) {
  ReferenceTool tool([&](const rt::Value&) { return a; });
  tool.save_history = true;
  expect_same_items(extract_references_from_tool(tool, "out"), {a});
  EXPECT_EQ(capture.messages(logging::DEBUG),
            (std::vector<std::string>{
                "Ignoring save_output_history for ReferenceTool during reference extraction."}));

  // Without this the record from the first extraction would still be there and the emptiness check
  // below would fail.
  capture.handler().clear();
  tool.save_history = false;
  expect_same_items(extract_references_from_tool(tool, "out"), {a});
  EXPECT_TRUE(capture.messages(logging::DEBUG).empty());
}

// Three outcomes by exception type: a ValueError is a warning, another runtime failure an error
// with its exception info, and both count as no references; cancellation leaves the call.
TEST_F(ReferenceTest, AFailingHookCountsAsNoReferences) {
  rt::Value output = command_with(rt::Value::map({{"references", rt::Value::list({b})}}));
  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // would not fit the hook's signature.
  ReferenceTool value_error([](const rt::Value&) -> rt::Value { throw rt::ValueError("bad output"); });
  expect_same_items(extract_references_from_tool(value_error, output), {b});
  EXPECT_EQ(capture.messages(logging::WARNING),
            (std::vector<std::string>{"Failed to extract references from ReferenceTool: bad output"}));

  capture.handler().clear();
  ReferenceTool runtime_error([](const rt::Value&) -> rt::Value { throw rt::RuntimeError("boom"); });
  expect_same_items(extract_references_from_tool(runtime_error, "out"), {});
  auto records = capture.handler().records();
  // Exactly one record is required before records[0] is read.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].levelno, logging::ERROR);
  EXPECT_EQ(records[0].get_message(), "Unexpected error extracting references from ReferenceTool: boom");
  EXPECT_TRUE(records[0].exc_info);

  // Cancellation must reach the caller; swallowing it as an empty result would let cancelled work
  // carry on.
  ReferenceTool cancelled([](const rt::Value&) -> rt::Value { throw rt::CancelledError(); });
  EXPECT_THROW(extract_references_from_tool(cancelled, "out"), rt::CancelledError);
}

TEST_F(ReferenceTest, CommandUpdates) {
  ReferenceTool no_hook;
  rt::Value mixed = command_with(rt::Value::map({{"references", rt::Value::list({a, rt::Value(7), b, a})}}));
  expect_same_items(extract_references_from_tool(no_hook, mixed), {a, b});
  // Checked before the next call reads the same list with its 7, so the expectation covers one
  // extraction only.
  EXPECT_EQ(capture.messages(logging::WARNING),
            (std::vector<std::string>{
                "Ignoring non-Chunk reference payload from delegation command: 7 (type: int)"}));
  // Reading the command by itself filters but keeps repeats: [a, 7, b, a] gives a, b, a here and
  // a, b through the tool extraction above.
  expect_same_items(extract_references_from_command_update(*mixed.object_as<lg::Command>()), {a, b, a});

  capture.handler().clear();
  // A null update, a text update, references that are not a list, and no references at all give an
  // empty list silently; the warning above is for a wrong item inside a list.
  for (rt::Value update :
       {rt::Value(), rt::Value("text"), rt::Value::map({{"references", "x"}}), rt::make_map()}) {
    expect_same_items(extract_references_from_command_update(lg::Command(update)), {});
  }
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ReferenceTest, ValidationScreensAndDeduplicates) {
  rt::Value text_x = chunk("x");
  // Text "x" and bytes "x" are different content, so both survive deduplication.
  rt::Value bytes_x = chunk(rt::Bytes("x"));
  rt::Value empty1 = chunk("");
  rt::Value empty2 = chunk("");
  // The field is overwritten after construction so that a real Chunk with content of the wrong
  // kind reaches validation.
  auto bad_content = Chunk::make("fine");
  bad_content->content = 5;
  auto bad_metadata = Chunk::make("fine too");
  bad_metadata->metadata = rt::Value::list({});
  // Seven items go in and three come out: one is dropped as a repeat without a record, and three
  // are dropped with a debug record each.
  rt::Value got =
      validate_references(rt::Value::list({text_x, bytes_x, empty1, empty2, rt::Value(bad_content),
                                           rt::Value(bad_metadata), rt::Value::map({})}));
  expect_same_items(got, {text_x, bytes_x, empty1});
  EXPECT_EQ(capture.messages(logging::DEBUG),
            (std::vector<std::string>{
                "Skipping reference with invalid content/metadata: <class 'int'>, <class 'dict'>",
                "Skipping reference with invalid content/metadata: <class 'str'>, <class 'list'>",
                "Skipping non-Chunk reference: <class 'dict'>"}));
  EXPECT_TRUE(validate_references({}).as_list().empty());
  rt::Value empty = rt::make_list();
  // Even an empty list is answered with a new one, so changing the result cannot change the
  // argument.
  EXPECT_FALSE(validate_references(empty).is(empty));
}

// The reducer appends the right list to the left one and drops non-chunks from both, but unlike
// extraction it keeps repeats.
TEST_F(ReferenceTest, Reducer) {
  rt::Value only_a = rt::Value::list({a});
  rt::Value merged = add_references_chunks({}, only_a);
  expect_same_items(merged, {a});
  // The result is a new list even when the left side is null, so the merged state does not share
  // the list of the update.
  EXPECT_FALSE(merged.is(only_a));
  // [a] plus [a, "x"] gives a, a: the text goes, the repeat stays.
  expect_same_items(add_references_chunks(only_a, rt::Value::list({a, rt::Value("x")})), {a, a});
  // A side that is not a list counts as empty and is not an error.
  expect_same_items(add_references_chunks("text", {}), {});
  expect_same_items(add_references_chunks(rt::Value::list({a, 1}), rt::Value::list({b})), {a, b});
}

TEST_F(ReferenceTest, AgentResponses) {
  auto result = [](rt::Value references) {
    return rt::Value::map({{"full_final_state", rt::Value::map({{"references", references}})}});
  };
  expect_same_items(extract_references_from_agent_response(result(rt::Value::list({a, a_again, b}))), {a, b});
  // Nothing to report is null here, not an empty list, whether the list was empty from the start
  // or was emptied by validation as in the next case.
  EXPECT_TRUE(extract_references_from_agent_response(result(rt::make_list())).is_null());
  EXPECT_TRUE(extract_references_from_agent_response(result(rt::Value::list({rt::Value("x")}))).is_null());
  EXPECT_TRUE(extract_references_from_agent_response(result("not a list")).is_null());
  // The state and then the response itself are of the wrong kind, so each level of nesting is
  // checked before it is read.
  EXPECT_TRUE(extract_references_from_agent_response(rt::Value::map({{"full_final_state", 3}})).is_null());
  EXPECT_TRUE(extract_references_from_agent_response("result").is_null());
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

TEST_F(ReferenceTest, SerialisedForMetadata) {
  rt::Value metadata = rt::Value::map({{"source", "web"}});
  rt::Value with_text = chunk("text content", metadata);
  // Each item gives one entry in the same position, so non-chunks are turned into text here where
  // validation would drop them.
  rt::Value got = serialize_references_for_metadata(
      rt::Value::list({with_text, rt::Value::map({{"k", "v"}}), rt::Value(7)}));
  ASSERT_EQ(got.as_list().size(), 3u);
  const rt::Value& dumped = got.as_list()[0];
  EXPECT_EQ(dumped.as_map().keys(), (std::vector<std::string>{"id", "content", "metadata", "score"}));
  EXPECT_EQ(dumped.get("content"), rt::Value("text content"));
  // The entry holds the chunk's own metadata map, not a copy, so changing one changes the other.
  EXPECT_TRUE(dumped.get("metadata").is(metadata));
  EXPECT_EQ(got.as_list()[1], rt::Value("{'k': 'v'}"));
  EXPECT_EQ(got.as_list()[2], rt::Value("7"));
  // Null is refused here, whereas validate_references turns it into an empty list.
  EXPECT_THROW(serialize_references_for_metadata({}), rt::TypeError);
}

// Event metadata travels as JSON, which has no bytes: byte content goes out as base64 text with a
// marker saying so, and comes back byte for byte.
TEST_F(ReferenceTest, ByteContentSerialisesAsMarkedBase64) {
  // The length is passed because the data begins with a zero byte, where the constructor taking
  // only a C string would stop.
  std::string raw("\x00\xff\x89PNG\r\n", 7);
  rt::Value binary = chunk(rt::Bytes(raw), rt::Value::map({{"mime", "image/png"}}));
  rt::Value got = serialize_references_for_metadata(rt::Value::list({binary, chunk("plain")}));

  const rt::Value& entry = got.as_list()[0];
  EXPECT_EQ(entry.as_map().keys(),
            (std::vector<std::string>{"id", "content", "metadata", "score", "content_encoding"}));
  EXPECT_EQ(entry.get("content_encoding"), rt::Value("base64"));
  // The marker is added to byte content alone, so its absence tells a reader to take the content
  // as plain text.
  EXPECT_FALSE(got.as_list()[1].contains("content_encoding"));

  // Going through real JSON text proves that the entry holds nothing JSON cannot carry.
  rt::Value wire = rt::parse_json(rt::dump_json(got));
  EXPECT_EQ(rt::base64::decode(wire.as_list()[0].get("content").as_text()), rt::Bytes(raw));
  EXPECT_TRUE(binary.object_as<Chunk>()->content.is_bytes());  // the chunk itself is untouched
}

}  // namespace
