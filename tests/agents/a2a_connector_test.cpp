// A2AConnector against our A2A server on loopback (a scripted agent), and raw routes for what no
// real server sends.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/time/clock.hpp"
#include "tests/agents/a2a_connector_responses.hpp"
#include "tests/agents/a2a_connector_script_agent.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
namespace conn = ornil_agents::utils::a2a_connector;
using connector_test::collect;
using connector_test::ServedScript;
using ornil_agents::utils::A2AConnector;
using ornil_agents::utils::ArtifactInfo;
using ornil_agents::utils::StreamingConfig;

using Responses = std::vector<rt::Map>;

rt::Awaitable<Responses> stream_of(const a2a::AgentCard& card, std::string query, rt::Map kwargs = {}) {
  return collect(A2AConnector::astream_to_agent(card, rt::Value(std::move(query)), std::move(kwargs)));
}

std::vector<std::string> keys(const rt::Map& map) { return map.keys(); }

std::vector<std::string> contents(const Responses& responses) {
  std::vector<std::string> out;
  for (const rt::Map& r : responses) out.push_back(r.get("content").str());
  return out;
}

// Runs body against a fresh server inside a loop of its own.
void with_script(std::function<rt::Awaitable<void>(ServedScript&)> body) {
  rt::run([&]() -> rt::Awaitable<bool> {
    ServedScript served;
    co_await body(served);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// A POST endpoint answering with an event stream, whose body `write` writes.
void add_event_stream(rt::HttpServer& http, const std::string& path,
                      std::function<rt::Awaitable<void>(rt::ResponseWriter&)> write) {
  http.route_stream("POST", path,
                    [write](const rt::HttpServerRequest&, rt::ResponseWriter& w) -> rt::Awaitable<void> {
                      rt::Headers headers;
                      headers.set("Content-Type", "text/event-stream");
                      co_await w.start(200, std::move(headers));
                      co_await write(w);
                    });
}

// A POST endpoint streaming these server-sent-event texts as they are, then `after` (if any).
void add_sse_route(rt::HttpServer& http, const std::string& path, std::vector<std::string> frames,
                   std::function<rt::Awaitable<void>()> after = nullptr) {
  add_event_stream(http, path, [frames, after](rt::ResponseWriter& w) -> rt::Awaitable<void> {
    for (const std::string& frame : frames) co_await w.write(frame);
    if (after) co_await after();
  });
}

void add_fixed_route(rt::HttpServer& http, const std::string& path, int status, std::string type,
                     std::string body) {
  http.route("POST", path, [=](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
    co_return rt::HttpResponse{status, "", {{"Content-Type", type}}, body};
  });
}

std::string frame(const std::string& result) {
  return "data: {\"jsonrpc\":\"2.0\",\"id\":\"r\",\"result\":" + result + "}\n\n";
}

std::string working_status(const std::string& text, const std::string& metadata = "") {
  return frame(
      R"({"kind":"status-update","taskId":"t","contextId":"c","final":false,"status":{"state":"working",)"
      R"("message":{"kind":"message","role":"agent","messageId":"m","parts":[{"kind":"text","text":")" +
      text + R"("}]}})" + (metadata.empty() ? "" : ",\"metadata\":" + metadata) + "}");
}

std::string completed_status(const std::string& text, const std::string& metadata) {
  return frame(
      R"({"kind":"status-update","taskId":"t","contextId":"c","final":true,"status":{"state":"completed",)"
      R"("message":{"kind":"message","role":"agent","messageId":"m","parts":[{"kind":"text","text":")" +
      text + R"("}]}},"metadata":)" + metadata + "}");
}

rt::Awaitable<void> wait_forever() {
  rt::Event never;
  co_await never.wait();
}

// ---- records ----

TEST(A2AConnectorRecords, ArtifactInfoDumpsAllElevenKeysAndStreamingConfigHasNoOptions) {
  const rt::Map dump = ArtifactInfo{}.model_dump();
  EXPECT_EQ(keys(dump), (std::vector<std::string>{"artifact_id", "name", "content_type", "mime_type",
                                                  "file_name", "has_file_data", "has_file_uri", "file_data",
                                                  "file_uri", "description", "parts"}));
  EXPECT_EQ(dump.get("has_file_data"), rt::Value(false));
  EXPECT_TRUE(dump.get("parts").is_null());
  EXPECT_FALSE(StreamingConfig{}.http_kwargs.has_value());
  EXPECT_THROW(ArtifactInfo::model_validate(rt::Value::map({{"parts", "many"}})), rt::ValidationError);
}

TEST(A2AConnectorRecords, EachKindOfResponseHasItsKeysInOrder) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const Responses tools = co_await stream_of(served.card, "tools");
    const Responses files = co_await stream_of(served.card, "files");
    const Responses message = co_await stream_of(served.card, "message hi");
    const Responses task = co_await stream_of(served.card, "task");
    const Responses failed = co_await stream_of(served.card, "failed");
    CO_ASSERT_GE(tools.size(), 2u);
    CO_ASSERT_FALSE(files.empty());
    CO_ASSERT_FALSE(message.empty());
    CO_ASSERT_FALSE(task.empty());
    CO_ASSERT_FALSE(failed.empty());
    const std::vector<std::string> status_keys = {"status",     "task_state", "content",   "task_id",
                                                  "context_id", "final",      "timestamp", "metadata"};
    std::vector<std::string> task_keys = status_keys;
    task_keys.push_back("artifacts");
    struct Case {
      const char* kind;
      const rt::Map& response;
      std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"status", tools[0], status_keys},
        {"tool processing", tools[1], status_keys},
        {"artifact",
         files[0],
         {"status", "task_state", "content", "final", "task_id", "context_id", "metadata", "artifacts"}},
        {"message", message[0], status_keys},
        {"task", task[0], task_keys},
        {"error", failed.back(), {"status", "task_state", "content"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys(c.response), c.keys) << c.kind;
  });
}

// ---- request ----

TEST(A2AConnectorRequest, WhatGoesOnTheWireAndWhenNothingDoes) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    std::vector<rt::Map> bodies;
    served.http.route_stream(
        "POST", "/capture",
        [&bodies](const rt::HttpServerRequest& request, rt::ResponseWriter& w) -> rt::Awaitable<void> {
          bodies.push_back(rt::parse_json(request.body).as_map());
          rt::Headers headers;
          headers.set("Content-Type", "text/event-stream");
          co_await w.start(200, std::move(headers));
        });
    const a2a::AgentCard card = served.card_at("/capture");

    auto lazy = A2AConnector::astream_to_agent(card, "hello");
    EXPECT_TRUE(bodies.empty());  // nothing before the first next()
    EXPECT_FALSE(co_await lazy.next());
    CO_ASSERT_EQ(bodies.size(), 1u);

    const rt::Value structured = rt::parse_json(R"({"q": "caf\u00e9", "n": [1, 2.5]})");
    rt::Map kwargs;
    kwargs.set("task_id", "task-7");
    kwargs.set("context_id", "");
    kwargs.set("metadata", rt::Value::map({{"user", "u1"}}));
    kwargs.set("unknown", 1);
    (void)co_await collect(A2AConnector::astream_to_agent(card, structured, kwargs));
    CO_ASSERT_EQ(bodies.size(), 2u);

    const rt::Map& first = bodies[0];
    const rt::Map& second = bodies[1];
    EXPECT_EQ(first.get("method"), rt::Value("message/stream"));
    const rt::Map& message = first.at("params").as_map().at("message").as_map();
    EXPECT_EQ(rt::dump_json(message.at("parts")), R"([{"kind": "text", "text": "hello"}])");
    EXPECT_EQ(message.get("role"), rt::Value("user"));
    EXPECT_FALSE(message.contains("taskId"));
    EXPECT_EQ(first.at("params").as_map().get("metadata"), rt::Value(rt::Map{}));
    const std::string message_id = message.at("messageId").as_text();
    EXPECT_EQ(message_id.size(), 36u);
    EXPECT_NE(first.get("id"), rt::Value(message_id));

    const rt::Map& params = second.at("params").as_map();
    const rt::Map& continued = params.at("message").as_map();
    EXPECT_EQ(continued.at("parts").as_list()[0].as_map().get("text"),
              rt::Value(R"({"q": "caf\u00e9", "n": [1, 2.5]})"));
    EXPECT_EQ(continued.get("taskId"), rt::Value("task-7"));
    EXPECT_FALSE(continued.contains("contextId"));
    EXPECT_EQ(params.get("metadata"), rt::Value::map({{"user", "u1"}}));
    EXPECT_NE(continued.get("messageId"), rt::Value(message_id));
  });
}

// ---- status updates and tool activity ----

TEST(A2AConnectorStatus, ToolActivityIsShownByItsTextsAndStatuses) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const Responses responses = co_await stream_of(served.card, "tools");
    // The closing status, without a word of its own, yields nothing.
    EXPECT_EQ(contents(responses), (std::vector<std::string>{"thinking", "Processing with tools: calc", "42",
                                                             "42 approved", "The answer is 42"}));
    CO_ASSERT_EQ(responses.size(), 5u);
    const auto metadata = [&](std::size_t i) { return responses[i].at("metadata").as_map(); };
    EXPECT_EQ(metadata(0).get("kind"), rt::Value("agent_default"));
    EXPECT_EQ(metadata(1).get("kind"), rt::Value("agent_thinking_step"));
    EXPECT_EQ(metadata(1).get("status"), rt::Value("running"));
    EXPECT_EQ(metadata(2).get("status"), rt::Value("finished"));
    EXPECT_TRUE(metadata(3).get("hitl").is_map());  // the remote's entries kept
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(responses[i].get("task_state"), rt::Value("working")) << i;
      EXPECT_EQ(responses[i].get("final"), rt::Value(false)) << i;
    }
    EXPECT_EQ(responses[4].get("task_state"), rt::Value("completed"));
    EXPECT_EQ(responses[4].get("final"), rt::Value(true));

    const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card, "tools");
    EXPECT_EQ(folded.get("content"), rt::Value("The answer is 42"));
    EXPECT_EQ(folded.get("task_state"), rt::Value("completed"));
    EXPECT_EQ(folded.get("final"), rt::Value(true));
  });
}

TEST(A2AConnectorStatus, ToolOutputTextForms) {
  const rt::List calls = rt::parse_json(R"([{"name": "a", "output": "42"}, {"name": "b"},
                                            {"name": "c", "output": {"content": ""}}, {"name": "d", "output": 7}])")
                             .as_list();
  EXPECT_EQ(conn::extract_tool_outputs(calls),
            (std::vector<std::string>{"42", "None", "{'content': ''}", "7"}));
  EXPECT_EQ(conn::format_tool_output(rt::parse_json(R"({"content": "42"})"), "calc"), "42");
  EXPECT_EQ(conn::format_tool_output(rt::Value(), "calc"), "Completed calc");
  EXPECT_EQ(conn::format_tool_output(rt::Value(3), "calc"), "Completed calc");
}

TEST(A2AConnectorStatus, TheEndOfARemoteTaskDecidesTheFold) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    struct Case {
      const char* query;
      const char* status;
      const char* task_state;
      const char* content;
    };
    const std::vector<Case> cases = {
        {"failed", "error", "failed", "Remote agent task failed: it broke"},
        {"rejected", "error", "rejected", "Remote agent task rejected"},
        {"canceled", "error", "canceled", "Remote agent task canceled"},
        {"input", "success", "input-required", "need more"},
        {"generic", "success", "completed", "x"},
    };
    for (const Case& c : cases) {
      const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card, c.query);
      EXPECT_EQ(folded.get("status"), rt::Value(c.status)) << c.query;
      EXPECT_EQ(folded.get("task_state"), rt::Value(c.task_state)) << c.query;
      EXPECT_EQ(folded.get("content"), rt::Value(c.content)) << c.query;
      if (std::string(c.status) == "success") {
        EXPECT_EQ(folded.get("final"), rt::Value(true)) << c.query;
      }
    }
    // The closing sentence is no content of its own: the stream yields nothing for it.
    const Responses generic = co_await stream_of(served.card, "generic");
    EXPECT_EQ(contents(generic), std::vector<std::string>{"x"});
  });
}

// ---- artifacts ----

TEST(A2AConnectorArtifacts, AppendedChunksAssembleIntoOneArtifactWhoseWholeTextIsTheAnswer) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const Responses responses = co_await stream_of(served.card, "chunks 3");
    CO_ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(contents(responses), (std::vector<std::string>{"t0 ", "t1 ", "t2 "}));
    for (std::size_t i = 0; i < 3; ++i) {
      const rt::List& artifacts = responses[i].at("artifacts").as_list();
      CO_ASSERT_EQ(artifacts.size(), 1u);
      EXPECT_EQ(artifacts[0].as_map().get("artifact_id"), rt::Value("answer"));
      EXPECT_EQ(artifacts[0].as_map().get("content_type"), rt::Value("text"));
    }
    EXPECT_EQ(responses[2].get("final"), rt::Value(true));  // the last chunk
    EXPECT_EQ(responses[2].get("task_state"), rt::Value("working"));

    const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card, "chunks 3");
    EXPECT_EQ(keys(folded), (std::vector<std::string>{"status", "task_state", "content", "task_id",
                                                      "context_id", "final", "metadata", "artifacts"}));
    EXPECT_EQ(folded.get("content"), rt::Value("t0 t1 t2 "));
    EXPECT_EQ(folded.get("task_state"), rt::Value("completed"));
    EXPECT_EQ(folded.get("final"), rt::Value(true));
    EXPECT_EQ(folded.at("artifacts").as_list().size(), 1u);

    // A replacement starts the artifact anew; the fold keeps the last non-empty whole text, even
    // once a later replacement emptied the artifact.
    const Responses replaced = co_await stream_of(served.card, "replace");
    EXPECT_EQ(contents(replaced), (std::vector<std::string>{"draft", "final", " copy", ""}));
    const rt::Map replaced_fold = co_await A2AConnector::asend_to_agent(served.card, "replace");
    EXPECT_EQ(replaced_fold.get("content"), rt::Value("final copy"));
  });
}

TEST(A2AConnectorArtifacts, FilesRepeatsAndDataParts) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const Responses files = co_await stream_of(served.card, "files");
    CO_ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files[0].get("content"), rt::Value("File artifact: hello.txt (16 bytes base64 data)"));
    const rt::Map bytes = files[0].at("artifacts").as_list()[0].as_map();
    EXPECT_EQ(bytes.get("has_file_data"), rt::Value(true));
    EXPECT_EQ(bytes.get("file_data"), rt::Value("aGVsbG8gd29ybGQh"));
    EXPECT_EQ(bytes.get("mime_type"), rt::Value("text/plain"));
    // Without a name or a MIME type of its own, a file takes the artifact's name and the generic type.
    EXPECT_EQ(files[1].get("content"), rt::Value("File artifact: big (URI: https://files.example/big.bin)"));
    const rt::Map uri = files[1].at("artifacts").as_list()[0].as_map();
    EXPECT_EQ(uri.get("has_file_uri"), rt::Value(true));
    EXPECT_EQ(uri.get("mime_type"), rt::Value("application/octet-stream"));
    EXPECT_EQ(files.size(), 2u);  // the data part shows nothing, nor does the completion
    const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card, "files");
    EXPECT_EQ(folded.at("artifacts").as_list().size(), 2u);

    ornil::testing::LogCapture logs(rt::logging::get_logger("ornil_agents.utils.a2a_connector"));
    rt::logging::get_logger("ornil_agents.utils.a2a_connector").set_level(rt::logging::DEBUG);
    const Responses repeat = co_await stream_of(served.card, "repeat");
    rt::logging::get_logger("ornil_agents.utils.a2a_connector").set_level(rt::logging::NOTSET);
    CO_ASSERT_EQ(repeat.size(), 2u);  // the unchanged middle update is dropped; the last chunk answered
    EXPECT_EQ(repeat[0].get("final"), rt::Value(false));
    EXPECT_EQ(repeat[1].get("final"), rt::Value(true));
    EXPECT_EQ(logs.handler().messages(rt::logging::DEBUG),
              (std::vector<std::string>(2, "Skipping duplicate artifact: notes")));
  });
}

TEST(A2AConnectorArtifacts, HashOfTheCanonicalTextTellsQuotedTextsApart) {
  EXPECT_EQ(conn::artifact_hash("a1", "notes", "text", std::nullopt, "abc"),
            "a0169e447dc8e95350937ce058d1866703ff864a84c598dfd11063f695c9d51d");
  EXPECT_NE(conn::artifact_hash("a1", "n', 'x", "text", std::nullopt, "abc"),
            conn::artifact_hash("a1", "n", "text", std::nullopt, "x', 'abc"));
  EXPECT_NE(conn::artifact_hash("a1", std::nullopt, "file", "None", std::nullopt),
            conn::artifact_hash("a1", std::nullopt, "file", std::nullopt, std::nullopt));
}

// ---- tasks and messages ----

TEST(A2AConnectorTasks, WholeTasksAndMessages) {
  rt::clock::TestClock clock(rt::clock::WallTime(std::chrono::seconds(1700000000)));
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const Responses task = co_await stream_of(served.card, "task");
    CO_ASSERT_EQ(task.size(), 1u);
    EXPECT_EQ(task[0].get("content"), rt::Value("from the task"));
    EXPECT_EQ(task[0].get("final"), rt::Value(true));
    EXPECT_EQ(task[0].get("timestamp"), rt::Value("2023-11-14T22:13:20+00:00"));
    EXPECT_EQ(task[0].at("metadata").as_map().get("kind"), rt::Value("final_response"));
    const rt::Map artifact = task[0].at("artifacts").as_list()[0].as_map();
    EXPECT_EQ(artifact.get("parts"), rt::Value(1));
    EXPECT_TRUE(artifact.get("content_type").is_null());

    // A task holding only a file is answered all the same.
    const rt::Map file_task = co_await A2AConnector::asend_to_agent(served.card, "file task");
    EXPECT_EQ(file_task.get("content"), rt::Value(""));
    EXPECT_EQ(file_task.get("final"), rt::Value(true));
    EXPECT_EQ(file_task.at("artifacts").as_list().size(), 1u);

    // A message reply is no end of a task.
    const rt::Map message = co_await A2AConnector::asend_to_agent(served.card, "message hi");
    EXPECT_EQ(message.get("content"), rt::Value("reply to message hi"));
    EXPECT_EQ(message.get("final"), rt::Value(false));
    EXPECT_EQ(message.get("task_state"), rt::Value("working"));
  });
  // The stream's artifacts win over a task's with the same id.
  const auto info = [](const char* id, const char* name) {
    return rt::Value::map({{"artifact_id", id}, {"name", name}});
  };
  const rt::List merged = conn::merge_artifacts_by_id(
      rt::List{info("1", "A"), info("2", "B")}, rt::List{info("2", "X"), info("3", "C"), info("3", "D")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[1].as_map().get("name"), rt::Value("B"));
  EXPECT_EQ(merged[2].as_map().get("name"), rt::Value("C"));
}

// ---- normalisation ----

TEST(A2AConnectorNormalisation, MembersBecomeTheirValuesAndUnchangedMetadataIsShared) {
  using ornil_agents::schema::A2AStreamEventType;
  const rt::Value member = rt::to_value(A2AStreamEventType::TOOL_CALL);
  rt::Map nested;
  nested.set("types", rt::Value::list({rt::Value::map({{"t", member}}), 1}));
  nested.set("event", member);
  const rt::Value normalised = conn::normalise_value(rt::Value(nested));
  EXPECT_EQ(rt::dump_json(normalised), R"({"types": [{"t": "tool_call"}, 1], "event": "tool_call"})");
  EXPECT_TRUE(nested.at("event").is_enum());  // the input unchanged

  // Typed and order-free: 1 and "1" differ, the order of entries does not matter.
  EXPECT_NE(conn::metadata_hash(rt::Map{{"k", 1}}), conn::metadata_hash(rt::Map{{"k", "1"}}));
  EXPECT_EQ(conn::metadata_hash(rt::Map{{"a", 1}, {"b", 2}}),
            conn::metadata_hash(rt::Map{{"b", 2}, {"a", 1}}));

  conn::ExchangeState state;
  const auto response = [](rt::Value metadata) {
    return rt::Map{{"content", "c"}, {"metadata", std::move(metadata)}};
  };
  const rt::Map a1 = conn::normalise_metadata(response(rt::Value::map({{"kind", member}})), state);
  const rt::Map a2 = conn::normalise_metadata(response(rt::Value::map({{"kind", member}})), state);
  EXPECT_TRUE(a1.at("metadata").is(a2.at("metadata")));
  const rt::Map b = conn::normalise_metadata(response(rt::Value::map({{"kind", "other"}})), state);
  const rt::Map a3 = conn::normalise_metadata(response(rt::Value::map({{"kind", member}})), state);
  EXPECT_FALSE(a3.at("metadata").is(a1.at("metadata")));
  EXPECT_EQ(a3.at("metadata"), rt::Value::map({{"kind", "tool_call"}}));
  const rt::Map text = conn::normalise_metadata(response("plain"), state);
  EXPECT_EQ(text.get("metadata"), rt::Value("plain"));
}

// ---- fold ----

TEST(A2AConnectorFold, AFinalTimeTooSmallToCountIsTheLastTimeSeen) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    struct Case {
      const char* time;
      rt::Value expected;
      // false: the stream ends on a working status. No final response had its time filled in on
      // the way then, so the fold alone decides, and a zero time seen last is no time.
      bool completes = true;
    };
    const std::vector<Case> cases = {
        {"5e-11", 2.5}, {"0", 2.5}, {"0", 2.5, false}, {"1e-10", 1e-10}, {"-3", -3},
    };
    for (const Case& c : cases) {
      const std::string path = std::string("/time") + c.time + (c.completes ? "" : "-working");
      const std::string last = std::string(R"({"time": )") + c.time + "}";
      add_sse_route(served.http, path,
                    {working_status("a", R"({"time": 2.5})"),
                     c.completes ? completed_status("b", last) : working_status("b", last)});
      const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card_at(path), "q");
      EXPECT_EQ(folded.at("metadata").as_map().get("time"), c.expected) << path;
      EXPECT_EQ(folded.get("content"), rt::Value("b")) << path;
    }
  });
}

// ---- failures ----

TEST(A2AConnectorFailures, EveryFailureIsOneErrorResponseAfterTheResponsesBeforeIt) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const std::string hello = working_status("hello");
    add_sse_route(
        served.http, "/rpc-error",
        {hello, R"(data: {"jsonrpc":"2.0","id":"r","error":{"code":-32603,"message":"Internal error"}})"
                "\n\n"});
    add_sse_route(served.http, "/not-json", {hello, "data: not json\n\n"});
    add_sse_route(served.http, "/cut", {hello, "data: {\"jsonrpc\":"});
    add_sse_route(served.http, "/stall", {hello}, wait_forever);
    add_sse_route(served.http, "/empty", {});
    add_fixed_route(served.http, "/500", 500, "text/plain", "boom");
    add_fixed_route(served.http, "/html", 200, "text/html", "<html></html>");
    add_fixed_route(served.http, "/plain-error", 200, "application/json",
                    R"({"jsonrpc":"2.0","id":"r","error":{"code":-32600,"message":"Invalid Request"}})");
    // Only the stalled stream meets this time-out: its first reply comes at once and has ample time.
    rt::Map quick;
    quick.set("http_kwargs", rt::Value::map({{"timeout", 2.0}}));

    struct Case {
      std::string path;
      std::string query;
      rt::Map kwargs;
      std::size_t before;     // responses before the error
      std::string error_has;  // in the error's content
    };
    const std::vector<Case> cases = {
        {"/rpc-error", "q", {}, 1, "JSON-RPC error -32603: Internal error"},
        {"/not-json", "q", {}, 1, ""},
        {"/cut", "q", {}, 1, ""},
        {"/stall", "q", quick, 1, ""},
        {"/500", "q", {}, 0, "500"},
        {"/html", "q", {}, 0, ""},
        {"/plain-error", "q", {}, 0, "JSON-RPC error -32600: Invalid Request"},
        {"/", "bad calls", {}, 1, "mappings"},
        {"/", "no name", {}, 1, "'name'"},
        {"/", "q", {{"metadata", "not a mapping"}}, 0, "metadata"},
        {"/", "q", {{"task_id", 5}}, 0, "taskId"},
        {"/", "q", {{"http_kwargs", rt::Value::map({{"timeout", 0}})}}, 0, "'timeout'"},
        {"/", "q", {{"http_kwargs", rt::Value::map({{"timeout", -1}})}}, 0, "'timeout'"},
        {"/", "q", {{"http_kwargs", rt::Value::map({{"timeout", "5"}})}}, 0, "'timeout'"},
        {"/", "q", {{"http_kwargs", rt::Value::map({{"verify", false}})}}, 0, "'verify'"},
        {"/", "q", {{"http_kwargs", "fast"}}, 0, "http_kwargs"},
    };
    for (const Case& c : cases) {
      const Responses responses = co_await stream_of(served.card_at(c.path), c.query, c.kwargs);
      const std::string where = c.path + " " + c.query + " " + rt::dump_json(rt::Value(c.kwargs));
      CO_ASSERT_EQ(responses.size(), c.before + 1);
      const rt::Map& error = responses.back();
      EXPECT_EQ(keys(error), (std::vector<std::string>{"status", "task_state", "content"})) << where;
      EXPECT_EQ(error.get("status"), rt::Value("error")) << where;
      EXPECT_FALSE(error.get("content").as_text().empty()) << where;
      EXPECT_NE(error.get("content").as_text().find(c.error_has), std::string::npos)
          << where << ": " << error.get("content").as_text();
      if (c.before) {
        EXPECT_EQ(responses[0].get("content"), rt::Value(c.query == "q" ? "hello" : "working on it"))
            << where;
      }
    }
    // An empty stream yields nothing, and its fold says so.
    EXPECT_TRUE((co_await stream_of(served.card_at("/empty"), "q")).empty());
    const rt::Map none = co_await A2AConnector::asend_to_agent(served.card_at("/empty"), "q");
    EXPECT_EQ(none,
              (rt::Map{{"status", "error"}, {"task_state", "failed"}, {"content", "No response received"}}));
  });
}

// A remote agent whose stream never stops adding to what its artifacts keep (one artifact appended
// to without end, or ever new ones) fails at the bound, streamed and folded, instead of filling
// memory; an artifact replaced again and again keeps only its last text, and is never cut. The
// streams run under a bound of 1 MiB on what they keep, the fold under the real ones, a reply
// body's 64 MiB.
TEST(A2AConnectorFailures, ArtifactsThatNeverStopGrowingFailAtTheirBound) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const auto artifact_frame = [](const std::string& id, const std::string& text, bool append) {
      return frame(R"({"kind":"artifact-update","taskId":"t","contextId":"c","append":)" +
                   std::string(append ? "true" : "false") +
                   R"(,"lastChunk":false,"artifact":{"artifactId":")" + id +
                   R"(","parts":[{"kind":"text","text":")" + text + R"("}]}})");
    };
    const std::string piece(64 * 1024, 'a');
    constexpr std::size_t BOUND = 1024 * 1024;
    constexpr std::size_t REPLACEMENTS = 4 * BOUND / (64 * 1024);
    // A stream of frames made from their numbers, without end unless `limit` is given.
    const auto add_frames = [&](const std::string& path, std::function<std::string(std::size_t)> make,
                                std::size_t limit = SIZE_MAX) {
      add_event_stream(served.http, path, [make, limit](rt::ResponseWriter& w) -> rt::Awaitable<void> {
        for (std::size_t i = 0; i < limit; ++i) co_await w.write(make(i));
      });
    };
    add_frames("/appended", [&](std::size_t i) { return artifact_frame("answer", piece, i > 0); });
    add_frames("/new", [&](std::size_t i) { return artifact_frame("a" + std::to_string(i), piece, false); });
    add_frames(
        "/replaced",
        [&](std::size_t i) { return artifact_frame("answer", std::to_string(i) + piece, false); },
        REPLACEMENTS);

    const auto bound_text = [](std::size_t bound) {
      return "the answer is larger than max_answer_size (" + std::to_string(bound) + " bytes)";
    };
    for (const std::string path : {"/appended", "/new", "/replaced"}) {
      auto state = std::make_shared<conn::ExchangeState>();
      state->kept = ornil_inference::AnswerBound(BOUND);
      const Responses responses = co_await collect(conn::exchange_stream(served.card_at(path), rt::Value("q"), {}, state));
      CO_ASSERT_FALSE(responses.empty());
      if (path == "/replaced") {
        EXPECT_EQ(responses.size(), REPLACEMENTS) << path;
        EXPECT_EQ(responses.back().get("content"), rt::Value(std::to_string(REPLACEMENTS - 1) + piece));
      } else {
        EXPECT_EQ(responses.size(), BOUND / piece.size()) << path << ": the responses within the bound, then its error";
        EXPECT_EQ(responses.back().get("status"), rt::Value("error")) << path;
        EXPECT_NE(responses.back().get("content").str().find(bound_text(BOUND)), std::string::npos)
            << path << ": " << responses.back().get("content").str();
      }
    }
    // Under the real bound what the stream sends, every frame's envelope counted, gets there first.
    const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card_at("/appended"), "q");
    EXPECT_EQ(folded.get("status"), rt::Value("error"));
    EXPECT_NE(folded.get("content").str().find("a streamed reply sent more than max_answer_size (" +
                                               std::to_string(rt::kDefaultMaxBodySize) + " bytes)"),
              std::string::npos)
        << folded.get("content").str();
  });
}

// A remote agent that sends only replies that show nothing (status updates without text) keeps
// no artifact growing: what the stream sends in all ends it, at "max_answer_size" or its default,
// streamed and folded alike. The keyword takes a positive number of bytes only.
// Plain functions: GCC 12 miscompiles braced lists inside coroutines.
rt::Map with_max_answer_size(rt::Value size) { return rt::Map{{"max_answer_size", std::move(size)}}; }
std::vector<rt::Value> bad_answer_sizes() { return {rt::Value(0), rt::Value(-1), rt::Value(1.5), rt::Value("1024")}; }

TEST(A2AConnectorFailures, AStreamOfRepliesThatShowNothingEndsAtItsBound) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    const std::string silent = frame(
        R"({"kind":"status-update","taskId":"t","contextId":"c","final":false,"status":{"state":"working"}})");
    add_event_stream(served.http, "/silent", [silent](rt::ResponseWriter& w) -> rt::Awaitable<void> {
      std::string burst;
      while (burst.size() < 64 * 1024) burst += silent;
      for (;;) co_await w.write(burst);
    });
    constexpr std::int64_t BOUND = 1024 * 1024;
    const std::string sent_text = "a streamed reply sent more than max_answer_size (";
    const Responses streamed =
        co_await stream_of(served.card_at("/silent"), "q", with_max_answer_size(rt::Value(BOUND)));
    CO_ASSERT_EQ(streamed.size(), 1u);  // nothing shows before the bound's error
    EXPECT_EQ(streamed[0].get("status"), rt::Value("error"));
    EXPECT_EQ(streamed[0].get("content"), rt::Value(sent_text + std::to_string(BOUND) + " bytes)"));

    const rt::Map folded = co_await A2AConnector::asend_to_agent(served.card_at("/silent"), "q");
    EXPECT_EQ(folded.get("status"), rt::Value("error"));
    EXPECT_NE(folded.get("content").str().find(sent_text + std::to_string(A2AConnector::DEFAULT_MAX_ANSWER_SIZE)),
              std::string::npos)
        << folded.get("content").str();

    for (const rt::Value& bad : bad_answer_sizes()) {
      const Responses refused = co_await stream_of(served.card_at("/silent"), "q", with_max_answer_size(bad));
      CO_ASSERT_EQ(refused.size(), 1u);
      EXPECT_NE(refused[0].get("content").str().find("'max_answer_size' must be a positive number of bytes"),
                std::string::npos)
          << refused[0].get("content").str();
    }
  });
}

TEST(A2AConnectorFailures, AnUnreachableAgentIsOneErrorThatShowsNoUserInfo) {
  std::uint16_t closed_port = 0;
  rt::run([&]() -> rt::Awaitable<bool> {
    auto executor = rt::current_executor();
    rt::HttpServer probe(executor);
    closed_port = probe.start();
    co_await probe.stop(std::chrono::milliseconds(10));
    co_return true;
  }());
  a2a::AgentCard card =
      connector_test::script_card("http://agent:s3cr3t-pw@127.0.0.1:" + std::to_string(closed_port) + "/");
  ornil::testing::LogCapture logs(rt::logging::get_logger(""));
  const rt::Map result = A2AConnector::send_to_agent(card, "hello");
  EXPECT_EQ(result.get("status"), rt::Value("error"));
  EXPECT_EQ(result.get("task_state"), rt::Value("failed"));
  EXPECT_EQ(result.get("content").as_text().find("s3cr3t"), std::string::npos) << result.get("content").str();
  for (const std::string& line : logs.handler().lines())
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  const Responses stream = rt::run(stream_of(card, "hello"));
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0].get("status"), rt::Value("error"));
}

TEST(A2AConnectorStream, AConsumerLeavingEarlyLeavesNoConnection) {
  with_script([](ServedScript& served) -> rt::Awaitable<void> {
    {
      auto stream = A2AConnector::astream_to_agent(served.card, "hold");
      const auto first = co_await stream.next();
      CO_ASSERT_TRUE(first);
      EXPECT_EQ(first->get("content"), rt::Value("holding"));
      EXPECT_GT(served.http.open_connections(), 0u);
    }
    while (served.http.open_connections() > 0) co_await rt::sleep(0.001);
  });
}

// ---- blocking send ----

TEST(A2AConnectorBlocking, FromPlainCodeFromALoopFromAWorkerAndEightAtOnce) {
  // The server runs on a thread of its own; the senders block theirs.
  std::promise<std::string> url;
  std::promise<void> stop;
  std::shared_future<void> stopped = stop.get_future().share();
  std::thread server([&] {
    rt::run([&]() -> rt::Awaitable<bool> {
      ServedScript served;
      url.set_value(served.base + "/");
      auto wait_for_stop = [stopped] { stopped.wait(); };
      co_await rt::to_thread(wait_for_stop);
      co_await served.http.stop(std::chrono::milliseconds(100));
      co_return true;
    }());
  });
  const a2a::AgentCard card = connector_test::script_card(url.get_future().get());

  ornil::testing::LogCapture logs(rt::logging::get_logger("ornil_agents.utils.a2a_connector"));
  rt::logging::get_logger("ornil_agents.utils.a2a_connector").set_level(rt::logging::INFO);
  const rt::Map plain = A2AConnector::send_to_agent(card, "hi");
  EXPECT_EQ(plain.get("content"), rt::Value("done"));
  EXPECT_EQ(logs.handler().messages(rt::logging::INFO),
            (std::vector<std::string>{"No running loop, safe to use asyncio.run()"}));
  logs.handler().clear();

  const rt::Map on_loop =
      rt::run([&]() -> rt::Awaitable<rt::Map> { co_return A2AConnector::send_to_agent(card, "hi"); }());
  EXPECT_EQ(on_loop.get("content"), plain.get("content"));
  EXPECT_EQ(keys(on_loop), keys(plain));
  const std::vector<std::string> lines = logs.handler().messages(rt::logging::INFO);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Running loop: ", 0), 0u);
  EXPECT_EQ(lines[1], "There's a running loop, need to handle differently");
  rt::logging::get_logger("ornil_agents.utils.a2a_connector").set_level(rt::logging::NOTSET);

  const rt::Map worker = rt::run([&]() -> rt::Awaitable<rt::Map> {
    auto job = [&] { return A2AConnector::send_to_agent(card, "hi"); };
    co_return co_await rt::to_thread(job);
  }());
  EXPECT_EQ(worker.get("content"), rt::Value("done"));

  std::vector<std::thread> senders;
  std::vector<rt::Map> results(8);
  for (int i = 0; i < 8; ++i)
    senders.emplace_back([&, i] { results[i] = A2AConnector::send_to_agent(card, "n" + std::to_string(i)); });
  for (std::thread& sender : senders) sender.join();
  for (const rt::Map& result : results) {
    EXPECT_EQ(result.get("status"), rt::Value("success"));
    EXPECT_EQ(result.get("final"), rt::Value(true));
  }
  stop.set_value();
  server.join();
}

// ---- the base agent's sends ----

TEST(A2AConnectorBaseAgent, TheThreeSendsHandOverUnchanged) {
  auto agent = std::make_shared<agent_test::ProbeAgent>(agent_test::named("caller"));
  with_script([&](ServedScript& served) -> rt::Awaitable<void> {
    const rt::Map direct = co_await A2AConnector::asend_to_agent(served.card, "chunks 2");
    const rt::Map through = co_await agent->asend_to_agent(served.card, "chunks 2");
    EXPECT_EQ(through.get("content"), direct.get("content"));
    EXPECT_EQ(keys(through), keys(direct));
    const Responses streamed = co_await collect(agent->astream_to_agent(served.card, "chunks 2"));
    EXPECT_EQ(contents(streamed), (std::vector<std::string>{"t0 ", "t1 "}));
    auto job = [&] { return agent->send_to_agent(served.card, "chunks 2"); };
    const rt::Map blocking = co_await rt::to_thread(job);
    EXPECT_EQ(blocking.get("content"), rt::Value("t0 t1 "));
  });
}

}  // namespace
