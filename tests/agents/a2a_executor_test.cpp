// The base A2A executor over a scripted stream of event records: a run's updates in order, its one
// final status however it ends, artifacts once per task, cancellation, and the same run served by
// the real request handler on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "ornil_agents/utils/delegation_budget.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/time/clock.hpp"
#include "tests/agents/a2a_executor_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace executor_test;
namespace logging = ornil::rt::logging;
using T = A2AStreamEventType;

// Builds a complete artifact mapping; tests change or drop single keys from it to reach the edge
// cases. `data` must already be base64, so callers pass it through b64, and an empty string stands
// for an artifact without data.
rt::Map payload(std::string data, std::string name, std::string mime) {
  return rt::Map{{"artifact_type", "file"}, {"data", std::move(data)},      {"name", std::move(name)},
                 {"description", ""},       {"mime_type", std::move(mime)}, {"metadata", rt::Value()}};
}

std::string b64(std::string_view text) { return rt::base64::encode(text); }

// One run of the executor for `params` on a queue of its own: its events, in order.
std::vector<pa::Event> run_once(ScriptedExecutor& executor, pa::MessageSendParams params,
                                std::optional<pa::Task> current = std::nullopt) {
  // Every call has its own queue but the same ids, "task-1" and "ctx-1". An executor used for two
  // calls therefore meets the same task id again, and state left over from the first run would
  // show in the second.
  pa::EventQueue queue;
  pa::RequestContext context(std::move(params), "task-1", "ctx-1", std::move(current));
  rt::run([&]() -> rt::Awaitable<bool> {
    // An exception out of execute() would leave through rt::run and fail the test. The callers
    // thus also check that a failing stream is turned into events and does not escape.
    co_await executor.execute(context, queue);
    co_return true;
  }());
  // The queue is drained after the loop has ended, so nothing can be added any more and the list
  // is complete.
  return drain(queue);
}

// Throws when the index is out of range or the event is not an artifact update, so a wrong
// sequence fails the test here instead of reading the wrong type.
const pa::TaskArtifactUpdateEvent& artifact_at(const std::vector<pa::Event>& events, std::size_t i) {
  return std::get<pa::TaskArtifactUpdateEvent>(events.at(i));
}

TEST(A2AExecutorRun, EachRecordBecomesItsUpdateAndTheFinalResponseEndsTheRun) {
  ScriptedExecutor executor;
  // "tenant" is in this record and in the request with different values, which shows below which
  // of the two wins.
  rt::Map tool_call =
      record(T::TOOL_CALL, "Processing with tools: get_weather",
             rt::Map{{"kind", "agent_thinking_step"}, {"step_id", "s1"}, {"tenant", "from record"}});
  // `tool_info` sits beside the metadata in the record, not inside it. The executor moves it into
  // the update's metadata, where the key list below expects it.
  tool_call.set("tool_info", rt::Value::map({{"tool_calls", rt::make_list()}, {"status", "running"}}));
  rt::Map tool_result = record(T::TOOL_RESULT, "sunny", rt::Map{{"step_id", "s2"}});
  tool_result.set("tool_info", rt::Value::map({{"name", "get_weather"}, {"output", "sunny"}}));
  tool_result.set("step_usage", rt::Value::map({{"input_tokens", 3}}));
  tool_result.set("references", rt::Value::list({rt::Value::map({{"id", "r1"}})}));
  rt::Map status = record(T::STATUS_UPDATE, "thinking", rt::Map{{"step_id", "s0"}});
  status.set("is_final", true);  // never read: only the type ends a stream
  // Stands after the final response. The executor's handler reports the end at that record and the
  // stream is not pulled again, so no update for this one may appear.
  rt::Map failing_after_final = record(T::TOOL_CALL, "never read");
  executor.script_for = [&](const std::string&) {
    return Script({status, tool_call, tool_result, record(T::CONTENT_CHUNK, "It is "),
                   record(T::CONTENT_CHUNK, "sunny."), record(T::FINAL_RESPONSE, "It is sunny."),
                   failing_after_final});
  };
  rt::clock::TestClock clock(rt::clock::now());  // time stands still: the first stamp reads 0.0
  // "tool_configs" is meant for the agent alone: the run receives it, while no update sent to the
  // client may carry it.
  rt::Map request{
      {"tenant", "from request"}, {"tool_configs", rt::Value::map({{"key", "secret"}})}, {"user", "u1"}};
  std::vector<pa::Event> events = run_once(executor, send_params({"What is", "the weather?"}, request));

  // The message's two text parts become one query, joined by a line feed.
  EXPECT_EQ(executor.queries, std::vector<std::string>{"What is\nthe weather?"});
  // The agent still gets the tenant settings.
  EXPECT_TRUE(executor.request_metadata.at(0).contains("tool_configs"));
  // The checks below use positions in this list: 2 is the plain status, 3 the tool call, 4 the
  // tool result, 5 to 7 the answer and 8 the final status. The first piece of the answer has
  // append=0 and starts the artifact, later ones append=1, and the final response closes it with
  // last=1.
  const std::vector<std::string> expected = {
      "status submitted",
      "status working",
      "status working: thinking",
      "status working: Processing with tools: get_weather",
      "status working: Completed get_weather",
      "artifact streaming_response append=0 last=0: It is ",
      "artifact streaming_response append=1 last=0: sunny.",
      "artifact streaming_response append=1 last=1: It is sunny.",
      "status completed final: Task completed successfully.",
  };
  EXPECT_EQ(summaries(events), expected);

  // A status update carries the record's metadata alone; a tool call the request's under the record's.
  const rt::Map& status_meta = *status_at(events, 2).metadata;
  // Neither "tenant" nor "user" is here, as the request's metadata is not merged into a plain
  // status update. "time" is added by the executor.
  EXPECT_EQ(status_meta.keys(), (std::vector<std::string>{"step_id", "time"}));
  const rt::Map& call_meta = *status_at(events, 3).metadata;
  // The request's keys come first, without "tool_configs", and the record's are laid over them.
  // "tenant" keeps its place in the order but takes the record's value.
  EXPECT_EQ(call_meta.keys(),
            (std::vector<std::string>{"tenant", "user", "kind", "step_id", "tool_info", "time"}));
  EXPECT_EQ(call_meta.at("tenant"), rt::Value("from record"));
  const rt::Map& result_meta = *status_at(events, 4).metadata;
  // The references are not passed on as they came but in the form the helper gives them, so the
  // expected value is built with the same helper.
  EXPECT_EQ(result_meta.at("references"),
            ornil_agents::utils::serialize_references_for_metadata(tool_result.at("references")));
  EXPECT_EQ(result_meta.at("step_usage"), tool_result.at("step_usage"));
  for (const pa::Event& event : events) {
    // Every event must be one of the two update types, as std::get throws on anything else.
    const std::optional<rt::Map>& meta = std::holds_alternative<pa::TaskStatusUpdateEvent>(event)
                                             ? std::get<pa::TaskStatusUpdateEvent>(event).metadata
                                             : std::get<pa::TaskArtifactUpdateEvent>(event).metadata;
    if (meta) {
      EXPECT_FALSE(meta->contains("tool_configs")) << summary(event);
    }
  }
  // One artifact id for all the answer text; the first timed update starts the clock.
  EXPECT_EQ(artifact_at(events, 5).artifact.artifact_id, artifact_at(events, 7).artifact.artifact_id);
  EXPECT_EQ(status_meta.at("time"), rt::Value(0.0));
  EXPECT_EQ(status_at(events, 8).metadata->at("user"), rt::Value("u1"));
  // The executor outlives its runs, so whatever it keeps per task id has to be gone when a run
  // ends. Entries left behind would pile up, and a later cancel would find a run that is over.
  EXPECT_TRUE(executor._active_tasks.empty());
  EXPECT_TRUE(executor._task_start_times.empty());
  EXPECT_TRUE(executor._streaming_artifact_ids.empty());

  // A message on a task that exists is not submitted again; an answer with no chunk before it is
  // the "final_response" artifact.
  executor.script_for = [](const std::string&) { return Script({record(T::FINAL_RESPONSE, "done")}); };
  // Passing a current task makes this a further message on it. The run then starts at "working",
  // and the same executor is used on purpose, so a streaming artifact id kept from the first run
  // would change the artifact's name here.
  pa::Task existing;
  existing.id = "task-1";
  existing.context_id = "ctx-1";
  existing.status.state = pa::TaskState::input_required;
  const std::vector<std::string> again = {"status working", "artifact final_response append=0 last=1: done",
                                          "status completed final: Task completed successfully."};
  EXPECT_EQ(summaries(run_once(executor, send_params({"more"}), existing)), again);
}

TEST(A2AExecutorRun, AMessageWithoutTextFailsTheTaskAndCallsNoAgent) {
  ScriptedExecutor executor;
  // No run may reach this script. It is set all the same, so that a run started by mistake shows
  // up in `executor.queries` below.
  executor.script_for = [](const std::string&) { return Script{}; };
  // Two ways of having no text, each with its own refusal: a message with no parts at all, and one
  // whose single part is data. Neither task gets a submitted or working status before it fails.
  pa::MessageSendParams no_parts = send_params({});
  pa::MessageSendParams no_text = send_params({});
  pa::DataPart data;
  data.data.set("a", 1);
  no_text.message.parts.emplace_back(std::move(data));
  EXPECT_EQ(summaries(run_once(executor, no_parts)),
            std::vector<std::string>{"status failed final: No message content provided."});
  EXPECT_EQ(summaries(run_once(executor, no_text)),
            std::vector<std::string>{"status failed final: Extracted query is empty."});
  EXPECT_TRUE(executor.queries.empty());
  // Two empty text parts make a query of one line feed, which runs.
  run_once(executor, send_params({"", ""}));
  // The parts "" and "" joined by a line feed give "\n", which is one character long and so not an
  // empty query.
  EXPECT_EQ(executor.queries, std::vector<std::string>{"\n"});
}

// The message's "delegation_depth" is the run's depth (0 for none, or for anything but a
// non-negative integer); past the bound the task fails with the refusal and no agent runs.
TEST(A2AExecutorRun, TheMessagesDelegationDepthIsTheRunsAndPastTheBoundTheTaskFails) {
  struct Case {
    const char* name;
    rt::Value depth;  // absent: no metadata
    // Empty means that no agent may run at all.
    std::optional<std::int64_t> run_at;
  };
  // The bound itself is still allowed: 8 runs at depth 8 and 9 is refused. The text "9" and the
  // number 9.5 are not read as 9, so they run at depth 0 instead of being refused.
  const Case cases[] = {
      {"no metadata", rt::Value(), 0},
      {"3", rt::Value(3), 3},
      {"the bound", rt::Value(8), 8},
      {"past the bound", rt::Value(9), std::nullopt},
      {"negative", rt::Value(-4), 0},
      {"a text", rt::Value("9"), 0},
      {"a number with a fraction", rt::Value(9.5), 0},
      {"true", rt::Value(true), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExecutor executor;
    // Filled only when the script is asked for, which happens inside the run. One comparison with
    // `run_at` thus checks both the depth and whether the agent ran at all.
    std::optional<std::int64_t> seen;
    executor.script_for = [&seen](const std::string&) {
      seen = ornil_agents::utils::DELEGATION_DEPTH_CVAR.get();
      return Script({record(T::FINAL_RESPONSE, "done")});
    };
    pa::MessageSendParams params = send_params({"relay"});
    // Set on the message itself, not on the request's metadata that send_params takes as its
    // second argument.
    if (!c.depth.is_null()) params.message.metadata = rt::Map{{"delegation_depth", c.depth}};
    const std::vector<std::string> events = summaries(run_once(executor, params));
    EXPECT_EQ(seen, c.run_at);
    // The refusal is the only event: the task fails before it is submitted or working.
    if (!c.run_at) {
      EXPECT_EQ(events, std::vector<std::string>{
                            "status failed final: Delegation refused: depth 9 is past max_delegation_depth (8)"});
    }
  }
  EXPECT_FALSE(ornil_agents::utils::DELEGATION_DEPTH_CVAR.get());  // set in the runs' own tasks
}

// The message's "delegation_budget", never more than max_delegations, is the run's budget of
// delegations; a message without one, or with anything but a non-negative integer, gives the run
// max_delegations.
TEST(A2AExecutorRun, TheMessagesDelegationBudgetWithinTheBoundIsTheRuns) {
  struct Case {
    const char* name;
    rt::Value budget;  // absent: no metadata
    std::int64_t run_with;
  };
  // Taken from the library's constant, so the expected values follow it if the default changes.
  const std::int64_t bound = ornil_agents::utils::DEFAULT_MAX_DELEGATIONS;
  // 0 is a valid budget and must not be mistaken for a missing one: that run may not delegate. A
  // budget over the bound is cut down to it, so bound * 1000 gives bound, while 31 is kept.
  const Case cases[] = {
      {"no metadata", rt::Value(), bound},
      {"31", rt::Value(31), 31},
      {"none left", rt::Value(0), 0},
      {"past the bound", rt::Value(bound * 1000), bound},
      {"negative", rt::Value(-4), bound},
      {"a text", rt::Value("9"), bound},
      {"a number with a fraction", rt::Value(9.5), bound},
      {"true", rt::Value(true), bound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExecutor executor;
    std::optional<std::int64_t> seen;
    executor.script_for = [&seen](const std::string&) {
      // Read as the run starts, before anything was spent. If the run had no budget set, `seen`
      // would stay empty and the comparison would fail.
      if (auto budget = ornil_agents::utils::DELEGATION_BUDGET_CVAR.get()) seen = budget->left();
      return Script({record(T::FINAL_RESPONSE, "done")});
    };
    pa::MessageSendParams params = send_params({"fan out"});
    if (!c.budget.is_null()) params.message.metadata = rt::Map{{"delegation_budget", c.budget}};
    run_once(executor, params);
    EXPECT_EQ(seen, c.run_with);
  }
  EXPECT_FALSE(ornil_agents::utils::DELEGATION_BUDGET_CVAR.get());  // set in the runs' own tasks
}

TEST(A2AExecutorRun, EveryEndingGivesOneFinalStatusAndItIsTheLast) {
  // This record has no "event_type". Its "status" and "content" keys make it an error that ends
  // the stream, and its artifact must go out before the final status.
  rt::Map error_mapping{
      {"status", "failed"},
      {"content", "Error: model down"},
      {"artifacts", rt::Value::list({rt::Value(payload(b64("partial"), "log.txt", "text/plain"))})}};
  rt::Map bad_metadata = record(T::STATUS_UPDATE, "x");
  // Metadata that is a number and not a mapping. It ends the run with an error that names the type
  // found.
  bad_metadata.set("metadata", 7);
  rt::Map text_type = record(T::STATUS_UPDATE, "x");
  // The right word but as plain text, where record() puts the enum's value. The executor does not
  // take it for a tool call: it logs a warning, skips the record and reads on.
  text_type.set("event_type", "tool_call");
  struct Case {
    std::string name;
    Script script;
    std::vector<std::string> tail;  // the events after working
  };
  // The cases cover an error the stream itself reports, a stream that just stops, an exception
  // from the stream, and records the executor cannot read. In the case without content, the text
  // after "boom"'s usual prefix is the missing key, 'content'.
  const std::vector<Case> cases = {
      {"error record", Script({record(T::ERROR, "Error: quota")}), {"status failed final: Error: quota"}},
      {"error mapping",
       Script({error_mapping}),
       {"artifact log.txt append=- last=-: partial", "status failed final: Error: model down"}},
      {"plain end",
       Script({record(T::STATUS_UPDATE, "thinking")}),
       {"status working: thinking", "status failed final: Agent stream ended without a final response."}},
      {"unknown type, then end",
       Script({text_type}),
       {"status failed final: Agent stream ended without a final response."}},
      {"stream raises", Script().raising("boom"), {"status failed final: Error during streaming: boom"}},
      {"record without content",
       Script({rt::Map{{"event_type", rt::to_value(T::TOOL_CALL)}}}),
       {"status failed final: Error during streaming: 'content'"}},
      {"metadata no mapping",
       Script({bad_metadata}),
       {"status failed final: Error during streaming: event metadata must be a mapping, got int"}},
  };
  for (const Case& c : cases) {
    // A new executor for each case, as all runs use the same task id and state from one case must
    // not reach the next.
    ScriptedExecutor executor;
    executor.script_for = [&](const std::string&) { return c.script; };
    logging::Logger& logger = ornil_agents::a2a::server::base_executor_logger();
    // Captured from DEBUG up because the line about a dropped status, looked for below, is logged
    // at that level.
    ornil::testing::LogCapture logs(logger, logging::DEBUG);
    std::vector<pa::Event> events = run_once(executor, send_params({"q"}));
    // These two come before every ending, so the cases list only what follows them.
    std::vector<std::string> expected = {"status submitted", "status working"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(summaries(events), expected) << c.name;
    EXPECT_EQ(finals(events), 1) << c.name;
    EXPECT_TRUE(executor._active_tasks.empty()) << c.name;
    // The extra log checks are chosen by the case's name. Renaming a case without changing the
    // name here would silently switch its check off.
    if (c.name == "unknown type, then end") {
      const auto warnings = logs.handler().messages(logging::WARNING);
      EXPECT_EQ(warnings, std::vector<std::string>{"Unknown event type: tool_call"});
    }
    if (c.name == "stream raises") {
      // The base's own failed status is the second final one: dropped, with a debug line.
      bool dropped = false;
      for (const std::string& line : logs.handler().messages(logging::DEBUG))
        dropped = dropped || line.find("Dropped a 'failed' status for task task-1") != std::string::npos;
      EXPECT_TRUE(dropped);
    }
  }
}

TEST(A2AExecutorArtifacts, ToolArtifactsGoOutOncePerTaskAsTextOrFileParts) {
  // Seven artifacts go out with the first record and two repeated ones with the second. Five
  // updates must result: the table, the chart, the unnamed one, the one that is not UTF-8 and the
  // one with a text. The one with empty data, the one with a null MIME type and both repeats are
  // left out.
  rt::Map csv = payload(b64("a,b\n1,2\n"), "table.csv", "text/csv");
  rt::Map csv_again = csv;
  // The duplicate test does not look at the description, so this copy still counts as the same
  // artifact.
  csv_again.set("description", "another description, same artifact");
  rt::Map png = payload(b64("\x89PNG"), "chart.png", "image/png");
  png.set("metadata", rt::Value::map({{"source", "chart tool"}}));
  // Has nothing but data, so the name and the MIME type must come from defaults. A missing MIME
  // type is treated differently from a null one, which keeps an artifact from being sent.
  rt::Map unnamed{{"data", b64("raw")}};
  rt::Map no_data = payload("", "empty.txt", "text/plain");
  rt::Map null_mime = payload(b64("x"), "odd", "");
  null_mime.set("mime_type", rt::Value());
  // The bytes ff fe are not valid UTF-8 although the type says text, so sending them as a text
  // part would not work.
  rt::Map not_utf8 = payload(b64("\xff\xfe"), "blob.txt", "text/plain");
  rt::Map with_text = payload(b64("ignored"), "note", "application/json");
  with_text.set("text", "plain words");

  rt::Map first = record(T::STATUS_UPDATE, "one");
  first.set("artifacts",
            rt::Value::list({rt::Value(csv), rt::Value(png), rt::Value(unnamed), rt::Value(no_data),
                             rt::Value(null_mime), rt::Value(not_utf8), rt::Value(with_text)}));
  rt::Map second = record(T::FINAL_RESPONSE, "done");
  second.set("artifacts", rt::Value::list({rt::Value(csv_again), rt::Value(png)}));
  ScriptedExecutor executor;
  executor.script_for = [&](const std::string&) { return Script({first, second}); };
  std::vector<pa::Event> events = run_once(executor, send_params({"q"}));

  // The pointers lead into `events`, which must not be changed or moved while they are in use.
  std::vector<const pa::TaskArtifactUpdateEvent*> tools;
  for (const pa::Event& event : events)
    if (const auto* update = std::get_if<pa::TaskArtifactUpdateEvent>(&event))
      if (update->artifact.name != "final_response") tools.push_back(update);
  // Ends the test here when the count is wrong, since the lines below index `tools` from 0 to 4.
  ASSERT_EQ(tools.size(), 5u) << ::testing::PrintToString(summaries(events));
  // A file of a text type is a file too: its MIME type and bytes reach the client.
  const auto& table =
      std::get<pa::FileWithBytes>(std::get<pa::FilePart>(tools[0]->artifact.parts.at(0).root).file);
  EXPECT_EQ(table.bytes, csv.at("data").as_text());
  EXPECT_EQ(table.mime_type, "text/csv");
  EXPECT_EQ(table.name, "table.csv");
  // A tool's artifact goes out whole in one update, so neither flag is set. Only the pieces of the
  // streamed answer carry them.
  EXPECT_FALSE(tools[0]->append.has_value());
  EXPECT_FALSE(tools[0]->last_chunk.has_value());
  const auto& file =
      std::get<pa::FileWithBytes>(std::get<pa::FilePart>(tools[1]->artifact.parts.at(0).root).file);
  EXPECT_EQ(file.bytes, png.at("data").as_text());
  EXPECT_EQ(file.mime_type, "image/png");
  EXPECT_EQ(tools[1]->metadata->at("source"), rt::Value("chart tool"));
  EXPECT_TRUE(tools[1]->metadata->contains("time"));
  // The time was added to the update's metadata. The artifact's own mapping must still have its
  // one key, so the executor may not write into the record it was given.
  EXPECT_EQ(png.at("metadata").as_map().size(), 1u);
  // The defaults differ by place: the artifact is called "Generated Artifact" while the file
  // inside it is called "artifact".
  EXPECT_EQ(tools[2]->artifact.name, "Generated Artifact");
  const auto& unnamed_file =
      std::get<pa::FileWithBytes>(std::get<pa::FilePart>(tools[2]->artifact.parts.at(0).root).file);
  EXPECT_EQ(unnamed_file.name, "artifact");
  EXPECT_EQ(unnamed_file.mime_type, "application/octet-stream");
  // Any data is sent as it is, UTF-8 or not; a "text" key wins over the MIME type.
  EXPECT_TRUE(std::holds_alternative<pa::FilePart>(tools[3]->artifact.parts.at(0).root));
  EXPECT_EQ(text_of(tools[4]->artifact), "plain words");
  // Compares neighbours: 0 with 1, 1 with 2, and so on up to 3 with 4.
  for (std::size_t i = 0; i + 1 < tools.size(); ++i)
    EXPECT_NE(tools[i]->artifact.artifact_id, tools[i + 1]->artifact.artifact_id);
  EXPECT_EQ(finals(events), 1);
}

TEST(A2AExecutorArtifacts, SendingReportsSuccessAndOnlyASentArtifactCountsAsHandled) {
  ScriptedExecutor executor;
  rt::Map null_mime = payload(b64("x"), "odd", "");
  null_mime.set("mime_type", rt::Value());
  rt::run([&]() -> rt::Awaitable<bool> {
    pa::EventQueue queue;
    // The handler is called directly, without execute(), so what it notes for task "t" can still
    // be looked at when the loop has ended.
    pa::TaskUpdater updater(queue, "t", "c");
    EXPECT_TRUE(co_await executor._handle_artifact_event(
        rt::Value(payload(b64("x"), "a.bin", "application/x")), updater, std::string("t")));
    // The same artifact for the same task again: nothing is sent and the result is false.
    EXPECT_FALSE(co_await executor._handle_artifact_event(
        rt::Value(payload(b64("x"), "a.bin", "application/x")), updater, std::string("t")));
    EXPECT_FALSE(co_await executor._handle_artifact_event(rt::Value(null_mime), updater, std::string("t")));
    // Without a task id there is no duplicate test and no time.
    EXPECT_TRUE(co_await executor._handle_artifact_event(
        rt::Value(payload(b64("x"), "a.bin", "application/x")), updater, std::nullopt));
    std::vector<pa::Event> events = drain(queue);
    // One event from the first call and one from the call without a task id. The repeat and the
    // one with the null MIME type sent nothing.
    EXPECT_EQ(events.size(), 2u);
    EXPECT_FALSE(std::get<pa::TaskArtifactUpdateEvent>(events.at(1)).metadata->contains("time"));
    co_return true;
  }());
  // Only the sent artifact is noted under "t". One that could not be sent leaves no entry.
  EXPECT_EQ(executor._processed_artifacts.at("t").size(), 1u);
}

TEST(A2AExecutorArtifacts, ListContentKeepsItsPartsInTheAnswerAndInStatusMessages) {
  // One item of each kind the executor has to tell apart: a text, an image inside a data URL, an
  // image at an address, a mapping of a type it does not know, and a bare string.
  rt::Value content = rt::Value::list({
      rt::Value::map({{"type", "text"}, {"text", "Here is the chart:"}}),
      rt::Value::map(
          {{"type", "image_url"}, {"image_url", rt::Value::map({{"url", "data:image/png;base64,iVBO"}})}}),
      rt::Value::map({{"type", "image"}, {"url", "https://example.org/c.png"}}),
      rt::Value::map({{"type", "table"}, {"rows", 2}}),
      rt::Value("done"),
  });
  ScriptedExecutor executor;
  executor.script_for = [&](const std::string&) {
    return Script({record(T::TOOL_CALL, content), record(T::FINAL_RESPONSE, content)});
  };
  std::vector<pa::Event> events = run_once(executor, send_params({"q"}));
  // The five are submitted, working, the tool call, the answer's artifact and completed. The
  // positions 2 and 3 used below rely on that.
  ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(summaries(events));
  // The same content went in as a tool call and as the final response, so one check serves both.
  // An ASSERT in here leaves only this lambda, not the test, and needs it to return nothing.
  auto check = [](const std::vector<pa::Part>& parts) {
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(std::get<pa::TextPart>(parts[0].root).text, "Here is the chart:");
    // The data URL is taken apart: "data:image/png;base64,iVBO" gives the MIME type image/png and
    // the bytes "iVBO", still in base64.
    const auto& inline_file = std::get<pa::FileWithBytes>(std::get<pa::FilePart>(parts[1].root).file);
    EXPECT_EQ(inline_file.bytes, "iVBO");
    EXPECT_EQ(inline_file.mime_type, "image/png");
    // A plain address is handed on as a link; the executor does not turn it into bytes.
    EXPECT_EQ(std::get<pa::FileWithUri>(std::get<pa::FilePart>(parts[2].root).file).uri,
              "https://example.org/c.png");
    // A mapping of unknown type is kept as data, so no item of the list is lost.
    EXPECT_EQ(std::get<pa::DataPart>(parts[3].root).data.at("rows"), rt::Value(2));
    EXPECT_EQ(std::get<pa::TextPart>(parts[4].root).text, "done");
  };
  check(status_at(events, 2).status.message->parts);
  check(artifact_at(events, 3).artifact.parts);
}

// A run that waits in its stream until cancelled, as the request handler cancels: cancel() on the
// run's own queue, then execute() itself.
struct CancelledRun {
  std::vector<pa::Event> events;
  std::exception_ptr cancel_error;
};

// Starts a run, waits until the executor has registered it and noted its start time, then cancels
// it. The script must hold on an event, or the run could be over before the cancel. With a
// `clock`, two seconds pass in between.
CancelledRun cancel_running(ScriptedExecutor& executor, rt::clock::TestClock* clock = nullptr) {
  CancelledRun out;
  pa::EventQueue queue;
  pa::RequestContext context(send_params({"q"}), "task-1", "ctx-1");
  rt::run([&]() -> rt::Awaitable<bool> {
    // The run refers to `context` and `queue`, which live outside the coroutine, and it is awaited
    // below before they go.
    rt::Task<void> run = rt::spawn(executor.execute(context, queue));
    while (executor._active_tasks.empty() || executor._task_start_times.empty()) co_await rt::sleep(0);
    // Moved only after the start time was noted, so that the cancel's status has a time of at
    // least 2 seconds to report.
    if (clock) clock->advance(std::chrono::seconds(2));
    // A cancel brings no message, only the ids. The task id is what leads to the running task.
    pa::RequestContext cancel_context(std::nullopt, "task-1", "ctx-1");
    try {
      co_await executor.cancel(cancel_context, queue);
    } catch (...) {
      out.cancel_error = std::current_exception();
    }
    // The run is cancelled a second time from outside only if cancel() succeeded. After an error
    // the run is left to end by itself.
    if (!out.cancel_error) run.cancel();
    try {
      co_await run.wait();
    } catch (...) {
      rt::current_ordinary_error();
    }
    co_return true;
  }());
  out.events = drain(queue);
  return out;
}

TEST(A2AExecutorCancel, ACancelledRunEndsWithCancelsOneFinalStatusCarryingTheTasksTime) {
  // Never set, so nothing but a cancellation can end the stream's wait.
  rt::Event hold;
  ScriptedExecutor executor;
  executor.script_for = [&](const std::string&) {
    return Script({record(T::STATUS_UPDATE, "working on it")}).holding(&hold);
  };
  rt::clock::TestClock clock(rt::clock::now());
  CancelledRun cancelled = cancel_running(executor, &clock);
  EXPECT_FALSE(cancelled.cancel_error);
  // cancel() and the cancelled run could each send a canceled status. This text is the one
  // cancel() uses, and the run's own must not follow it.
  const std::vector<std::string> expected = {
      "status submitted", "status working", "status working: working on it",
      "status canceled final: Task cancelled successfully by client request."};
  EXPECT_EQ(summaries(cancelled.events), expected);
  EXPECT_GE(status_at(cancelled.events, 3).metadata->at("time").as_double(), 2.0);
  EXPECT_TRUE(executor._active_tasks.empty());
  EXPECT_TRUE(executor._task_start_times.empty());

  // A second cancel of the same task, and a cancel of a task no run holds: nothing runs, so
  // nothing is sent (a canceled status now would come after the run's own final one).
  ornil::testing::LogCapture logs(ornil_agents::a2a::server::base_executor_logger(), logging::INFO);
  rt::run([&]() -> rt::Awaitable<bool> {
    pa::EventQueue queue;
    // "task-1" has just ended and "task-2" never ran. Both must be treated alike: a log line and
    // no event.
    for (const char* task_id : {"task-1", "task-2"}) {
      pa::RequestContext context(std::nullopt, task_id, "ctx-1");
      co_await executor.cancel(context, queue);
    }
    EXPECT_EQ(summaries(drain(queue)), std::vector<std::string>{});
    co_return true;
  }());
  const std::vector<std::string> infos = logs.handler().messages(logging::INFO);
  for (const char* task_id : {"task-1", "task-2"})
    EXPECT_NE(
        std::find(infos.begin(), infos.end(),
                  "Task " + std::string(task_id) + " was not actively running when cancel was processed."),
        infos.end())
        << task_id;
  // A cancel that finds no run must not leave a start time behind either, as no run would ever
  // remove it.
  EXPECT_TRUE(executor._task_start_times.empty());
}

TEST(A2AExecutorCancel, ARunThatDoesNotStopInTimeIsNotReportedCanceledUntilItStops) {
  rt::Event hold, release;
  ScriptedExecutor executor;
  // The wait for the run to stop is cut to 50 ms so that the test does not have to sit out the
  // default.
  executor._cancel_wait_seconds = 0.05;
  executor.script_for = [&](const std::string&) {
    // The run first waits on `hold`. When cancelled there, it does not stop but polls `release`
    // every millisecond, and only then throws its cancellation.
    return Script().holding(&hold).ignoring_cancellation_until(&release);
  };
  ornil::testing::LogCapture logs(ornil_agents::a2a::server::base_executor_logger(), logging::WARNING);
  CancelledRun cancelled;
  pa::EventQueue queue;
  pa::RequestContext context(send_params({"q"}), "task-1", "ctx-1");
  rt::run([&]() -> rt::Awaitable<bool> {
    rt::Task<void> run = rt::spawn(executor.execute(context, queue));
    while (executor.queries.empty()) co_await rt::sleep(0);
    co_await rt::sleep(0);  // into its stream's wait
    pa::RequestContext cancel_context(std::nullopt, "task-1", "ctx-1");
    try {
      co_await executor.cancel(cancel_context, queue);
      // Reached only if cancel() returned normally, that is, if it claimed success for a run that
      // had not stopped.
      ADD_FAILURE() << "cancel did not raise";
    } catch (const rt::TimeoutError&) {
    }
    EXPECT_EQ(executor._active_tasks.size(), 1u);  // still registered: a later cancel finds it
    EXPECT_EQ(queue.size(), 2u);                   // no status from cancel
    // Lets the run honour its cancellation at last. The wait below then returns normally, because
    // execute() turns the cancellation into the final status.
    release.set();
    co_await run.wait();
    co_return true;
  }());
  // The last text differs from the one cancel() sends, which shows that the run reported its own
  // end after cancel() had given up.
  const std::vector<std::string> expected = {"status submitted", "status working",
                                             "status canceled final: Task was cancelled by client."};
  EXPECT_EQ(summaries(drain(queue)), expected);
  ASSERT_EQ(logs.handler().messages(logging::WARNING).size(), 1u);
  EXPECT_NE(logs.handler().messages(logging::WARNING)[0].find("Timeout waiting for task task-1"),
            std::string::npos);
  EXPECT_TRUE(executor._active_tasks.empty());
}

// A run that stops as the wait for it runs out: either it stopped in time and its cancel succeeds,
// or it did not and the cancel times out; a run that has stopped is never reported as failing its
// clean-up. Bounded: 40 cancels, each run stopping about 1 ms after it, as the 1 ms wait ends.
TEST(A2AExecutorCancel, ARunStoppingAsTheWaitRunsOutStoppedInTimeOrNot) {
  for (int trial = 0; trial < 40; ++trial) {
    rt::Event hold, release;
    ScriptedExecutor executor;
    // As long as the releaser's sleep below, so that the stop and the timeout fall together and
    // either may come first.
    executor._cancel_wait_seconds = 0.001;
    executor.script_for = [&](const std::string&) {
      return Script().holding(&hold).ignoring_cancellation_until(&release);
    };
    pa::EventQueue queue;
    pa::RequestContext context(send_params({"q"}), "task-1", "ctx-1");
    bool timed_out = false;
    rt::run([&]() -> rt::Awaitable<bool> {
      rt::Task<void> run = rt::spawn(executor.execute(context, queue));
      while (executor.queries.empty()) co_await rt::sleep(0);
      co_await rt::sleep(0);  // into its stream's wait
      pa::RequestContext cancel_context(std::nullopt, "task-1", "ctx-1");
      // The event is passed as a parameter, not captured. The lambda is a temporary that is gone
      // after this statement, and a capture would be lost when the coroutine resumes; the
      // reference stays valid because `release` lives until the trial's end.
      auto releaser = rt::spawn([](rt::Event& stop) -> rt::Awaitable<void> {
        co_await rt::sleep(0.001);
        stop.set();
      }(release));
      try {
        co_await executor.cancel(cancel_context, queue);
      } catch (const rt::TimeoutError&) {
        timed_out = true;
      }
      // Both tasks are awaited before the trial ends, since they refer to its events, queue and
      // context.
      co_await releaser.wait();
      co_await run.wait();
      co_return true;
    }());
    const std::vector<std::string> events = summaries(drain(queue));
    ASSERT_FALSE(events.empty());
    // The final text tells who reported the end: execute() after a timeout, cancel() otherwise.
    // Both outcomes are accepted, but the text has to match what cancel() did.
    EXPECT_EQ(events.back(), timed_out
                                 ? "status canceled final: Task was cancelled by client."
                                 : "status canceled final: Task cancelled successfully by client request.")
        << "trial " << trial;
  }
}

TEST(A2AExecutorServed, TheRequestHandlerSeesOneFinalStatusAndTheStoredTaskHoldsTheAnswerOnce) {
  rt::Event hold;
  // Shared because the request handler holds it too, while the test still reads its state after
  // the server has stopped.
  auto executor = std::make_shared<ScriptedExecutor>();
  rt::Map with_artifact = record(T::TOOL_RESULT, "sunny");
  with_artifact.set("artifacts",
                    rt::Value::list({rt::Value(payload(b64("22C"), "reading.txt", "text/plain"))}));
  executor->script_for = [&](const std::string& query) {
    // The query picks the script, so one executor serves both the weather task and the task that
    // waits to be cancelled.
    if (query == "wait") return Script({record(T::STATUS_UPDATE, "waiting")}).holding(&hold);
    // With token streaming the final response holds no text: the chunks were the answer.
    return Script({with_artifact, with_artifact, record(T::CONTENT_CHUNK, "It is "),
                   record(T::CONTENT_CHUNK, "sunny."), record(T::FINAL_RESPONSE, "")});
  };
  const std::vector<std::string> expected_on_cancel = {
      "status submitted", "status working", "status working: waiting",
      "status canceled final: Task cancelled successfully by client request."};
  rt::run([&]() -> rt::Awaitable<bool> {
    ServedExecutor served(executor);
    rt::HttpServer& http = served.http;
    pa::A2AClient& client = served.client;

    pa::MessageSendParams weather = send_params(std::vector<std::string>(1, "weather"));
    // The call without streaming returns when the task has ended, so the reply can be checked as
    // the finished task.
    pa::SendMessageResponse sent = co_await client.send_message(std::move(weather));
    if (const auto* error = std::get_if<pa::JsonRpcErrorResponse>(&sent))
      ADD_FAILURE() << error->to_value().repr();
    const pa::Task& task = std::get<pa::Task>(sent);
    EXPECT_EQ(task.status.state, pa::TaskState::completed);
    EXPECT_TRUE(task.artifacts.has_value());
    // The record with the artifact was sent twice but the artifact is stored once. The answer is
    // its pieces joined, "It is " + "sunny." + "" from the final response, so an empty last piece
    // neither adds a text nor replaces the earlier ones.
    std::vector<std::string> artifacts;
    for (const pa::Artifact& artifact : task.artifacts.value_or(std::vector<pa::Artifact>{}))
      artifacts.push_back(text_of(artifact));
    // The tool artifact once, the answer once.
    EXPECT_EQ(artifacts, (std::vector<std::string>{"22C", "It is sunny."}));

    // Cancel a waiting task over the wire: the stream ends with the one final canceled update.
    rt::AsyncStream<pa::SendStreamingMessageResponse> events =
        client.send_message_streaming(send_params(std::vector<std::string>(1, "wait")));
    std::vector<std::string> seen;
    std::string task_id;
    while (std::optional<pa::SendStreamingMessageResponse> reply = co_await events.next()) {
      const pa::Event& event = std::get<pa::Event>(*reply);
      seen.push_back(summary(event));
      if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event)) {
        task_id = status->task_id;
        // The "waiting" record is the last one before the script holds, so the cancel reaches a
        // run that cannot finish by itself. The answer is awaited while the stream is still open,
        // and reading then goes on to its end.
        if (status->status.message && text_of(*status->status.message) == "waiting") {
          pa::TaskIdParams cancel;
          cancel.id = task_id;
          pa::CancelTaskResponse canceled = co_await client.cancel_task(cancel);
          const auto* canceled_task = std::get_if<pa::Task>(&canceled);
          EXPECT_TRUE(canceled_task && canceled_task->status.state == pa::TaskState::canceled)
              << (canceled_task ? canceled_task->to_value().repr()
                                : std::get<pa::JsonRpcErrorResponse>(canceled).to_value().repr());
        }
      }
    }
    EXPECT_EQ(seen, expected_on_cancel);
    // A finished task cannot be canceled.
    pa::TaskIdParams again;
    again.id = task_id;
    pa::CancelTaskResponse refused = co_await client.cancel_task(again);
    const auto* refusal = std::get_if<pa::JsonRpcErrorResponse>(&refused);
    // -32002 is the A2A protocol's error code for a task that cannot be canceled. The refusal
    // comes as an error response, not as a task.
    EXPECT_TRUE(refusal && refusal->error.code == -32002);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
  // Checked after the loop has ended: neither the completed run nor the cancelled one may stay
  // registered.
  EXPECT_TRUE(executor->_active_tasks.empty());
}

}  // namespace
