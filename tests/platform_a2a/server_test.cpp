// Our A2A server over real HTTP on loopback, driven by our client and by hand-made requests.
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/parse_body.hpp"
#include "runtime/http/sse.hpp"
#include "served_agent.hpp"
#include "test_support.hpp"
#include "tests/support/held_workers.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;

// An empty content type sends none.
rt::Awaitable<rt::HttpResponse> post(const ServedAgent& served, std::string body,
                                     std::string content_type = "application/json",
                                     rt::Headers headers = {}) {
  rt::HttpClient http;
  // The content type is added to whatever headers the caller passed, so a test can send an Origin
  // of its own beside it. With an empty string no Content-Type header goes out, which the "JSON
  // without a type" case needs to get its 415.
  if (!content_type.empty()) headers.set("Content-Type", content_type);
  co_return co_await http.request(rt::HttpRequest("POST", served.url, std::move(headers), std::move(body)));
}

// The HTTP status is dropped and the body is parsed whatever it was, so this suits calls whose
// answer is one JSON-RPC reply. A test that cares about the status, the headers or an event stream
// uses post or call_stream.
rt::Awaitable<rt::Value> call(const ServedAgent& served, std::string body) {
  rt::HttpResponse response = co_await post(served, std::move(body));
  co_return rt::parse_json(response.body);
}

// Every JSON-RPC reply of a streamed answer, until the server ends it.
rt::Awaitable<std::vector<rt::Value>> call_stream(const ServedAgent& served, std::string body) {
  rt::HttpClient http;
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  rt::HttpResponseStream response =
      co_await http.stream(rt::HttpRequest("POST", served.url, std::move(headers), std::move(body)));
  std::vector<rt::Value> replies;
  // One parser serves the whole response, because chunks need not end where events end: an event
  // split over two chunks is completed by the second feed. The loop ends when next_chunk gives
  // nothing, that is, when the server has ended the body.
  rt::SseParser parser;
  while (std::optional<std::string> chunk = co_await response.next_chunk())
    for (const rt::SseEvent& event : parser.feed(*chunk)) replies.push_back(rt::parse_json(event.data));
  co_return replies;
}

// The extra fields are pasted in after the parts array, still inside the message object, so they
// must begin with a comma: `,"taskId":"t"` gives `"parts":[...],"taskId":"t"}}`. Nothing is
// escaped. The text must hold no quote or backslash if the request is to stay valid JSON, and raw
// bytes go through as they are, which the case of text that is not UTF-8 relies on.
std::string send_params(std::string_view text, std::string_view extra_message_fields = "") {
  return R"({"message":{"kind":"message","role":"user","messageId":"m1","parts":[{"kind":"text","text":")" +
         std::string(text) + "\"}]" + std::string(extra_message_fields) + "}}";
}

// The value is written as JSON, so a string keeps its quotes and a number has none. Comparing with
// 42 therefore also tells the number 42 from the string "42".
std::string text_of(const rt::Value& value) { return rt::dump_json(value); }

// Follows the keys from map to map and returns a reference into `value`, without a copy. The
// reference lasts no longer than the value it came from: with a temporary such as a fresh
// parse_json result, use it within the same expression or copy it.
const rt::Value& at(const rt::Value& value, std::initializer_list<std::string_view> path) {
  const rt::Value* here = &value;
  for (std::string_view key : path) here = &here->as_map().at(std::string(key));
  return *here;
}

// Turns an event into a short label, so that a whole stream can be compared as a list of strings.
// A last status event reads "status:completed:final", one before it "status:working". An event
// that is neither a status, an artifact nor a task is a message.
std::string kind_and_state(const Event& event) {
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event))
    return "status:" + std::string(rt::to_string(status->status.state)) + (status->final ? ":final" : "");
  if (std::holds_alternative<TaskArtifactUpdateEvent>(event)) return "artifact";
  if (std::holds_alternative<Task>(event)) return "task";
  return "message";
}

TEST(A2AServer, ServesTheCardAtBothWellKnownPaths) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    for (const char* path : {"/.well-known/agent.json", "/.well-known/agent-card.json"}) {
      // The base is built from the port without a trailing slash because both paths begin with
      // one; served.url already ends in a slash.
      AgentCard card = co_await fetch_agent_card("http://127.0.0.1:" + std::to_string(served.port), path);
      EXPECT_EQ(card.name, "scripted") << path;
      EXPECT_EQ(card.url, served.url) << path;
      EXPECT_EQ(card.capabilities.streaming, true) << path;
    }
  });
}

TEST(A2AServer, RefusesToPublishACardNoClientCouldUse) {
  auto handler = std::make_shared<DefaultRequestHandler>(std::make_shared<ScriptedAgent>(),
                                                         std::make_shared<InMemoryTaskStore>());
  struct Case {
    const char* label;
    // Changes one field of a card that is otherwise acceptable, so the error can only come from
    // that field.
    std::function<void(AgentCard&)> spoil;
    const char* loc;
    const char* msg;
  } cases[] = {
      {"no url", [](AgentCard& c) { c.url.clear(); }, "url", "at least 1 character"},
      {"a relative url", [](AgentCard& c) { c.url = "/a2a"; }, "url", "Value error, invalid URL '/a2a'"},
      {"an ftp url", [](AgentCard& c) { c.url = "ftp://127.0.0.1/"; }, "url", "expected http or https"},
      {"no name", [](AgentCard& c) { c.name.clear(); }, "name", "at least 1 character"},
      {"no description", [](AgentCard& c) { c.description.clear(); }, "description", "at least 1 character"},
      {"no version", [](AgentCard& c) { c.version.clear(); }, "version", "at least 1 character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AgentCard card = scripted_card("http://127.0.0.1:1/");
    c.spoil(card);
    // The check happens in the application's constructor, before any route exists, so no server is
    // needed here. The error has to name the spoiled field and carry the given message.
    expect_field_error([&] { (void)A2AApplication(card, handler); }, c.loc, c.msg);
  }
  // The counterpart of the cases above: an untouched card with an https url and a path is
  // accepted, which shows that the refusals come from the spoiled fields.
  EXPECT_NO_THROW((void)A2AApplication(scripted_card("https://agents.example.com/a2a"), handler));
  // The card is good this time, so the ValueError is about the null handler.
  EXPECT_THROW((void)A2AApplication(scripted_card("http://127.0.0.1:1/"), nullptr), rt::ValueError);
}

TEST(A2AServer, StreamsStatusArtifactAndFinalEventsOfOneTask) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(scripted_card(served.url));
    auto events = client.send_message_streaming(user_text("hello"));
    std::vector<std::string> seen;
    // A set, so that its size tells whether all status events named the same task: one id however
    // many events came.
    std::set<std::string> task_ids;
    std::string artifact_text;
    while (auto reply = co_await events.next()) {
      // A reply is either an event or something else, and std::get throws on the other
      // alternative. An error in the stream thus fails the test at once and is not skipped.
      const Event& event = std::get<Event>(*reply);
      seen.push_back(kind_and_state(event));
      if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) {
        task_ids.insert(status->task_id);
        EXPECT_TRUE(status->status.timestamp.has_value());
      }
      if (const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event))
        artifact_text = std::get<TextPart>(artifact->artifact.parts.at(0).root).text;
    }
    // The exact list fixes the order as well as the kinds, and shows that nothing follows the
    // final event. The checks in these coroutines are EXPECT_ ones, since the ASSERT_ macros leave
    // with a plain return, which a coroutine does not allow.
    EXPECT_EQ(seen, (std::vector<std::string>{"status:submitted", "status:working", "artifact",
                                              "status:completed:final"}));
    EXPECT_EQ(artifact_text, "echo: hello");
    EXPECT_EQ(task_ids.size(), 1u);

    // The stored task has taken in every event.
    rt::Value got =
        co_await call(served, jsonrpc_request("tasks/get", R"({"id":")" + *task_ids.begin() + "\"}"));
    EXPECT_EQ(at(got, {"result", "status", "state"}).as_text(), "completed");
    EXPECT_EQ(at(got, {"result", "artifacts"}).as_list().size(), 1u);
    // The user's own message opens the history of the stored task, ahead of anything the agent
    // said. The expected text has quotes inside it because text_of writes JSON.
    EXPECT_EQ(text_of(at(got, {"result", "history"}).as_list().at(0).as_map().at("messageId")),
              "\"m-hello\"");
  });
}

TEST(A2AServer, EveryStreamedReplyCarriesTheRequestId) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // The third argument is the request id as raw JSON, here the number 42. Each reply must give
    // it back as a number, so the dump below has no quotes.
    std::vector<rt::Value> replies =
        co_await call_stream(served, jsonrpc_request("message/stream", send_params("hi"), "42"));
    // Four replies for the four events of a plain echo: submitted, working, the artifact and
    // completed.
    EXPECT_EQ(replies.size(), 4u);
    for (const rt::Value& reply : replies) {
      EXPECT_EQ(text_of(at(reply, {"id"})), "42");
      EXPECT_EQ(at(reply, {"jsonrpc"}).as_text(), "2.0");
    }
    EXPECT_TRUE(at(replies.back(), {"result", "final"}).as_bool());
  });
}

TEST(A2AServer, SendGivesTheFinishedTaskOrTheAgentsMessage) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    SendMessageResponse task_reply = co_await client.send_message(user_text("hello"));
    // The response holds either a task or a message. std::get throws if the agent's answer came
    // back as the other kind, so the type is checked along with the content.
    const Task& task = std::get<Task>(task_reply);
    EXPECT_EQ(task.status.state, TaskState::completed);
    EXPECT_EQ(get_text_parts(task.status.message->parts), std::vector<std::string>{"done"});
    EXPECT_TRUE(task.artifacts.has_value());
    EXPECT_EQ(get_text_parts(task.artifacts->at(0).parts), std::vector<std::string>{"echo: hello"});

    // For this text the scripted agent answers with a message of its own and no task, the other
    // form a send may return.
    SendMessageResponse message_reply = co_await client.send_message(user_text("message me"));
    EXPECT_EQ(get_text_parts(std::get<Message>(message_reply).parts),
              std::vector<std::string>{"reply to message me"});

    // The failure reaches the client as a failed task, its text stays on the server.
    rt::HttpResponse failed = co_await post(served, jsonrpc_request("message/send", send_params("fail")));
    EXPECT_EQ(at(rt::parse_json(failed.body), {"result", "status", "state"}).as_text(), "failed");
    // The search runs over the whole raw body, so the failure's text would be found in any field,
    // not only in the status message.
    EXPECT_EQ(failed.body.find("secret"), std::string::npos);
  });
}

TEST(A2AServer, AnswersBadRequestsAndKeepsServing) {
  rt::HttpServerOptions options;
  // Small enough that the 8000-character texts at the end of the table exceed it and get 413. The
  // nested case is 2000 + 2000 = 4000 bytes, which still fits, so it reaches the JSON parser and
  // is refused there with -32700. Lowering this below 4000 would change what that case tests.
  options.max_body_size = 4096;
  with_server(
      [](ServedAgent& served) -> rt::Awaitable<void> {
        A2AClient client(served.url);
        // This finished task serves twice: cases use its id to address a task that has ended, and
        // after every case it is read again to see that the request left it alone.
        SendMessageResponse finished = co_await client.send_message(user_text("first"));
        const std::string done_id = std::get<Task>(finished).id;

        struct Case {
          const char* what;
          std::string body;
          std::string content_type;
          int http_status;
          int64_t code;           // 0: none expected
          bool as_event = false;  // a streamed call's error: the one event of an event stream
        };
        // Each row changes one thing, and its code tells which stage refused it: -32700 for text
        // that does not parse, -32600 for JSON that is no request, -32601 for the method, -32602
        // for the params, and the -3200x codes for the task or feature asked for. The content type
        // is judged before the body: "a=b" is not JSON either, yet the form row expects 415 with
        // -32600 and not -32700.
        const std::vector<Case> cases = {
            {"not JSON", "{\"jsonrpc\":", "application/json", 200, -32700},
            {"not a request", "[1,2]", "application/json", 200, -32600},
            {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"tasks/get","params":{"id":"x"}})",
             "application/json", 200, -32600},
            {"unknown method", jsonrpc_request("tasks/frobnicate", "{}"), "application/json", 200, -32601},
            {"params missing the message", jsonrpc_request("message/send", "{}"), "application/json", 200,
             -32602},
            {"part of no kind",
             jsonrpc_request("message/send",
                             R"({"message":{"role":"user","messageId":"m","parts":[{"kind":"sound"}]}})"),
             "application/json", 200, -32602},
            {"unknown task", jsonrpc_request("tasks/get", R"({"id":"nope"})"), "application/json", 200,
             -32001},
            {"cancel unknown task", jsonrpc_request("tasks/cancel", R"({"id":"nope"})"), "application/json",
             200, -32001},
            {"cancel finished task", jsonrpc_request("tasks/cancel", R"({"id":")" + done_id + "\"}"),
             "application/json", 200, -32002},
            {"message to finished task",
             jsonrpc_request("message/send", send_params("again", R"(,"taskId":")" + done_id + "\"")),
             "application/json", 200, -32602},
            {"stream to finished task",
             jsonrpc_request("message/stream", send_params("again", R"(,"taskId":")" + done_id + "\"")),
             "application/json", 200, -32602, true},
            {"resubscribe unknown task", jsonrpc_request("tasks/resubscribe", R"({"id":"nope"})"),
             "application/json", 200, -32001, true},
            {"message without parts",
             jsonrpc_request("message/send", R"({"message":{"role":"user","messageId":"m","parts":[]}})"),
             "application/json", 200, -32602},
            {"stream without parts",
             jsonrpc_request("message/stream", R"({"message":{"role":"user","messageId":"m","parts":[]}})"),
             "application/json", 200, -32602, true},
            {"negative history length",
             jsonrpc_request("tasks/get", R"({"id":")" + done_id + R"(","historyLength":-1})"),
             "application/json", 200, -32602},
            {"push notifications", jsonrpc_request("tasks/pushNotificationConfig/get", R"({"id":"x"})"),
             "application/json", 200, -32003},
            {"not JSON at all", "\x01\x02", "application/json", 200, -32700},
            {"text that is not UTF-8", jsonrpc_request("message/send", send_params("\xff\xfe")),
             "application/json", 200, -32700},
            {"nested past any use", std::string(2000, '[') + std::string(2000, ']'), "application/json", 200,
             -32700},
            {"empty body", "", "application/json", 200, -32700},
            {"a number no JSON writer can write back",
             jsonrpc_request("message/send", send_params("x", R"(,"metadata":{"n":1e400})")),
             "application/json", 200, -32700},
            {"batch", "[" + jsonrpc_request("tasks/get", R"({"id":"x"})") + "]", "application/json", 200,
             -32600},
            {"id an object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"tasks/get","params":{"id":"x"}})",
             "application/json", 200, -32600},
            {"no method", R"({"jsonrpc":"2.0","id":1,"params":{"id":"x"}})", "application/json", 200, -32600},
            {"params a list", R"({"jsonrpc":"2.0","id":1,"method":"tasks/get","params":["x"]})",
             "application/json", 200, -32602},
            {"stream params a list", R"({"jsonrpc":"2.0","id":1,"method":"message/stream","params":["x"]})",
             "application/json", 200, -32602, true},
            {"method of another case", jsonrpc_request("Message/Send", send_params("x")), "application/json",
             200, -32601},
            {"extended card", jsonrpc_request("agent/getAuthenticatedExtendedCard", "{}"), "application/json",
             200, -32601},
            {"task id a number", jsonrpc_request("tasks/get", R"({"id":7})"), "application/json", 200,
             -32602},
            {"stream with bad params", jsonrpc_request("message/stream", R"({"message":{"role":"user"}})"),
             "application/json", 200, -32602, true},
            {"resubscribe without id", jsonrpc_request("tasks/resubscribe", "{}"), "application/json", 200,
             -32602, true},
            // What a web page sends without the browser asking the server first.
            {"JSON without a type", jsonrpc_request("message/send", send_params("x")), "", 415, -32600},
            {"form body", "a=b", "application/x-www-form-urlencoded", 415, -32600},
            {"multipart body", jsonrpc_request("message/send", send_params("x")),
             "multipart/form-data; boundary=b", 415, -32600},
            {"JSON sent as text", jsonrpc_request("tasks/get", R"({"id":"x"})"), "text/plain", 415, -32600},
            {"JSON named in a parameter only", jsonrpc_request("message/send", send_params("x")),
             "text/plain; x=application/json", 415, -32600},
            {"a type that only starts like JSON", jsonrpc_request("tasks/get", R"({"id":"x"})"),
             "application/jsonx", 415, -32600},
            {"JSON with a charset", jsonrpc_request("tasks/get", R"({"id":"nope"})"),
             "application/json; charset=utf-8", 200, -32001},
            {"JSON in capitals", jsonrpc_request("tasks/get", R"({"id":"nope"})"), "Application/JSON", 200,
             -32001},
            {"oversized body", jsonrpc_request("message/send", send_params(std::string(8000, 'x'))),
             "application/json", 413, 0},
            {"oversized stream", jsonrpc_request("message/stream", send_params(std::string(8000, 'x'))),
             "application/json", 413, 0},
        };
        for (const Case& c : cases) {
          rt::HttpResponse response = co_await post(served, c.body, c.content_type);
          EXPECT_EQ(response.status, c.http_status) << c.what;
          // Rows with code 0 are those whose body is over the size limit. For them only the status
          // is checked, and their body is not taken to be JSON.
          if (c.code != 0) {
            std::string text = response.body;
            const auto type = response.headers.get("Content-Type").value_or("");
            // A streaming method reports even an early error as an event stream, with HTTP status
            // 200, while the other methods answer in plain JSON. A client that asked for a stream
            // can so read every such reply with the same parser.
            EXPECT_EQ(type, c.as_event ? "text/event-stream" : "application/json") << c.what;
            if (c.as_event) {
              std::vector<rt::SseEvent> events = rt::SseParser().feed(response.body);
              EXPECT_EQ(events.size(), 1u) << c.what << ": " << response.body;
              // With no event at all the text is left empty, so events[0] is not read out of
              // range.
              text = events.empty() ? "" : events[0].data;
            }
            rt::Value reply = rt::parse_json(text);
            EXPECT_EQ(at(reply, {"error", "code"}).as_int(), c.code) << c.what << ": " << response.body;
            // A JSON-RPC reply carries an error or a result, not both.
            EXPECT_FALSE(reply.as_map().contains("result")) << c.what;
          }
          // Still serving, and the stored task is as it was.
          rt::Value got = co_await call(served, jsonrpc_request("tasks/get", R"({"id":")" + done_id + "\"}"));
          // The refused messages that name this task must not have reopened it, and the artifact
          // count would show a second run that added its output.
          EXPECT_EQ(at(got, {"result", "status", "state"}).as_text(), "completed") << c.what;
          EXPECT_EQ(at(got, {"result", "artifacts"}).as_list().size(), 1u) << c.what;
        }
      },
      options);
}

// One-digit numbers, about `size` bytes of them: JSON whose values take 24 times its size.
std::string one_digit_numbers(size_t size) {
  // Each turn adds two bytes and one number. For size 6 the text grows from "[0" to "[0,0" to
  // "[0,0,0", and the closing bracket makes 7 bytes with three numbers. A size below 2 still gives
  // "[0]".
  std::string text = "[0";
  while (text.size() < size) text += ",0";
  return text + "]";
}

TEST(A2AServer, RefusesABodyWhoseJsonWouldTakeMoreMemoryThanItsSizeMayAndKeepsServing) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // About 1 MB of text that holds 524288 numbers. The limit under test is the memory of the
    // parsed values and not the length of the body, so many tiny values are needed; one long
    // string of the same size would not do.
    const std::string metadata = R"(,"metadata":{"n":)" + one_digit_numbers(1024 * 1024) + "}";
    for (const char* method : {"message/send", "message/stream"}) {
      rt::HttpResponse response = co_await post(served, jsonrpc_request(method, send_params("x", metadata)));
      EXPECT_EQ(response.status, 413) << method;
      // The refusal is plain JSON for the streaming method too, and its id is null: both the
      // method and the id stand in the body that was not taken in. The oversized bodies of the
      // test above also give 413, but there no JSON-RPC code is expected.
      EXPECT_EQ(response.headers.get("Content-Type").value_or(""), "application/json") << method;
      rt::Value reply = rt::parse_json(response.body);
      EXPECT_EQ(at(reply, {"error", "code"}).as_int(), -32600) << method;
      EXPECT_TRUE(at(reply, {"id"}).is_null()) << method;
    }
    // A normal message afterwards shows that the refusals left the server able to run tasks.
    A2AClient client(served.url);
    SendMessageResponse after = co_await client.send_message(user_text("after"));
    EXPECT_EQ(std::get<Task>(after).status.state, TaskState::completed);
  });
}

// The card is served, a hundred times, while `waiting` (a call that needs a worker, all held) waits.
rt::Awaitable<void> expect_cards_served_while_it_waits(ServedAgent& served, const rt::Task<rt::Value>& waiting) {
  rt::HttpClient http;
  // The loop stops early if the waiting call finishes, so a failure shows at once and is caught by
  // the check below. The result means something only if the caller has taken all workers before it
  // started the call.
  for (int cards = 0; !waiting.done() && cards < 100; ++cards) {
    rt::HttpResponse card = co_await http.request(rt::HttpRequest("GET", served.url + ".well-known/agent.json"));
    EXPECT_EQ(card.status, 200);
  }
  // Still unfinished after a hundred answered requests means that the call really depends on a
  // worker. Had it finished, the work would have been done on the loop itself.
  EXPECT_FALSE(waiting.done());
}

TEST(A2AServer, ReadsALargeBodyOffTheLoopWhileOtherClientsAreServed) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // Twice the size from which a body is parsed off the loop, so the request is over the bound
    // whatever its value is.
    const std::string text(2 * rt::kBodyParsedOffLoopBytes, 'x');
    ornil::testing::HeldWorkers workers;
    // The workers must be held before the large request goes out, or a free one could parse it
    // before the cards are asked for.
    co_await workers.hold();
    // Spawned and not awaited, because it cannot finish until the workers are released further
    // down. Awaiting it here would wait for ever.
    rt::Task<rt::Value> large = rt::spawn(call(served, jsonrpc_request("message/send", send_params(text))));
    co_await expect_cards_served_while_it_waits(served, large);
    workers.release();
    const rt::Value reply = co_await large.wait();
    EXPECT_EQ(at(reply, {"result", "status", "state"}).as_text(), "completed");
    const rt::Value& artifact = at(reply, {"result", "artifacts"}).as_list().at(0);
    // The echoed text is compared in full, so a body cut short or damaged on its way through the
    // worker would show.
    EXPECT_EQ(at(artifact, {"parts"}).as_list().at(0).get("text"), rt::Value("echo: " + text));
    // Waited for while `workers`, a local of this coroutine, still exists.
    co_await workers.ended();
  });
}

// A task of a long turn is written, as the store keeps it and as the reply carries it, on a worker:
// while none is free, the server's other clients are served and the reply waits; then it comes whole.
TEST(A2AServer, WritesALongTaskOffTheLoopWhileOtherClientsAreServed) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    constexpr int kUpdates = 600;
    ornil::testing::HeldWorkers workers;
    co_await workers.hold();
    // The text "long 600" tells the scripted agent how many updates to make. As with the large
    // body, the call is spawned after the workers are held and awaited only after their release.
    rt::Task<rt::Value> long_task = rt::spawn(
        call(served, jsonrpc_request("message/send", send_params("long " + std::to_string(kUpdates)))));
    co_await expect_cards_served_while_it_waits(served, long_task);
    workers.release();
    const rt::Value reply = co_await long_task.wait();
    EXPECT_EQ(at(reply, {"result", "status", "state"}).as_text(), "completed");
    const rt::List& history = at(reply, {"result", "history"}).as_list();
    // 600 updates and the user's message make 601 entries. The updates are numbered from 0, so the
    // last one reads "step 599".
    EXPECT_EQ(history.size(), std::size_t{kUpdates + 1});  // the user's message, then each update's
    EXPECT_EQ(at(history.back(), {"parts"}).as_list().at(0).get("text"),
              rt::Value("step " + std::to_string(kUpdates - 1)));
    // As the store kept it.
    const rt::Value task_id = at(reply, {"result", "id"});
    const rt::Value got =
        co_await call(served, jsonrpc_request("tasks/get", R"({"id": ")" + task_id.as_text() + "\"}"));
    // The whole results are compared, so the stored task and the task in the reply must agree in
    // every field, not just in state and length.
    EXPECT_EQ(at(got, {"result"}), at(reply, {"result"}));
    co_await workers.ended();
  });
}

TEST(A2AServer, CancelEndsAWorkingTaskAndItsStream) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    auto events = client.send_message_streaming(user_text("wait"));
    // Reads the stream up to the working state, so the cancel meets a run that is under way, and
    // `rest` below holds only what came after that point.
    const std::string task_id = co_await read_until_working(events);
    rt::Value canceled =
        co_await call(served, jsonrpc_request("tasks/cancel", R"({"id":")" + task_id + "\"}"));
    EXPECT_EQ(at(canceled, {"result", "status", "state"}).as_text(), "canceled") << text_of(canceled);
    EXPECT_EQ(served.agent->cancels, 1);

    std::vector<std::string> rest;
    while (auto reply = co_await events.next()) rest.push_back(kind_and_state(std::get<Event>(*reply)));
    // One final event and then the end of the stream: the cancel is what ends it, since nothing
    // else lets this run finish.
    EXPECT_EQ(rest, std::vector<std::string>{"status:canceled:final"});
    // The run has given up its place by the time its stream has ended, so a canceled task does not
    // count against the bound on concurrent runs.
    EXPECT_EQ(served.handler->active_runs(), 0u);

    // The task has ended by now, so a second cancel is an error and does not repeat the first
    // one's success.
    rt::Value again = co_await call(served, jsonrpc_request("tasks/cancel", R"({"id":")" + task_id + "\"}"));
    EXPECT_EQ(at(again, {"error", "code"}).as_int(), -32002);
  });
}

TEST(A2AServer, AClientLeavingAStreamLeavesTheTaskRunning) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    std::string task_id;
    {
      // The client and its stream live in a block of their own so that both are destroyed before
      // the gate opens. The rest of the run then happens with no one listening.
      A2AClient client(served.url);
      auto events = client.send_message_streaming(user_text("gate"));
      auto first = co_await events.next();
      task_id = std::get<TaskStatusUpdateEvent>(std::get<Event>(*first)).task_id;
    }  // the stream and its connection are gone
    served.agent->gate.set();
    // Without this wait the query could arrive while the run is still going and find the task
    // short of completed.
    co_await served.agent->finished.wait();
    rt::Value got = co_await call(served, jsonrpc_request("tasks/get", R"({"id":")" + task_id + "\"}"));
    EXPECT_EQ(at(got, {"result", "status", "state"}).as_text(), "completed");
  });
}

TEST(A2AServer, ResubscribeGivesTheTaskThenTheRestOfItsRun) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // With blocking set to false the send returns while the run is still going. A blocking send
    // would wait for a run that stands at the gate, and the gate opens only further down, so the
    // test would hang.
    rt::Value started = co_await call(
        served,
        jsonrpc_request(
            "message/send",
            R"({"configuration":{"blocking":false},"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"gate"}]}})"));
    const std::string task_id = at(started, {"result", "id"}).as_text();
    EXPECT_NE(at(started, {"result", "status", "state"}).as_text(), "completed");  // it waits at the gate

    rt::HttpClient http;
    rt::Headers headers;
    headers.set("Content-Type", "application/json");
    // The stream is read by hand and not through call_stream, because the gate has to open between
    // the first reply and the next, while the subscription is held.
    rt::HttpResponseStream response = co_await http.stream(
        rt::HttpRequest("POST", served.url, std::move(headers),
                        jsonrpc_request("tasks/resubscribe", R"({"id":")" + task_id + "\"}")));
    rt::SseParser parser;
    std::vector<std::string> kinds;
    while (std::optional<std::string> chunk = co_await response.next_chunk()) {
      for (const rt::SseEvent& event : parser.feed(*chunk)) {
        Event parsed = event_from_value(at(rt::parse_json(event.data), {"result"}));
        kinds.push_back(kind_and_state(parsed));
        if (kinds.size() == 1) served.agent->gate.set();  // the rest of the run happens while subscribed
      }
    }
    // At least the task, the artifact and the final status. The count is left open because a
    // working status may still come between them, depending on how far the run had got when the
    // task was read.
    EXPECT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "task");
    EXPECT_EQ(kinds.back(), "status:completed:final");
    EXPECT_EQ(kinds.at(kinds.size() - 2), "artifact");
  });
}

TEST(A2AServer, RunsManyTasksAtOnce) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // Every run waits at the gate, so they can only finish if all were running together.
    constexpr int kTasks = 24;
    // The gate opens when 24 runs stand at it. The number must stay within the handler's bound on
    // concurrent runs: a message past that bound waits in the queue, never reaches the gate, and
    // the gate would stay shut.
    served.agent->open_gate_when_waiting = kTasks;
    std::vector<rt::Awaitable<std::string>> sends;
    for (int i = 0; i < kTasks; ++i) {
      // The lambda captures nothing and takes its values as parameters. Parameters are kept in the
      // coroutine's frame, while captures live in the lambda object, a temporary that is gone
      // before the coroutine has finished. `served` is passed by reference and outlives the
      // gather.
      sends.push_back([](const ServedAgent& s, int n) -> rt::Awaitable<std::string> {
        A2AClient client(s.url);
        SendMessageResponse reply = co_await client.send_message(user_text("gate " + std::to_string(n)));
        co_return get_text_parts(std::get<Task>(reply).artifacts->at(0).parts).at(0);
      }(served, i));
    }
    // The results come in the order of the sends, whichever run ended first, so result i must be
    // the echo of "gate i". That also shows that no reply went to the wrong caller.
    auto results = co_await rt::gather(std::move(sends));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(results.at(i), "echo: gate " + std::to_string(i));
  });
}

TEST(A2AServer, AMessageContinuesATaskWaitingForInput) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // A task that asked for input takes the next message in its history and runs again.
    Task waiting;
    waiting.id = "t-input";
    waiting.context_id = "c-input";
    waiting.status.state = TaskState::input_required;
    // Saved straight into the store, so the task exists without ever having had a run, and the
    // message below has to find it there.
    co_await served.store->save(waiting);
    A2AClient client(served.url);
    SendMessageResponse reply = co_await client.send_message(user_text("more", "t-input"));
    const Task& task = std::get<Task>(reply);
    EXPECT_EQ(task.id, "t-input");
    EXPECT_EQ(task.context_id, "c-input");
    EXPECT_EQ(task.status.state, TaskState::completed);
    EXPECT_TRUE(task.history.has_value());
    // The stored task had no history, so the message that continues it is the first entry.
    EXPECT_EQ(task.history->at(0).message_id, "m-more");
  });
}

TEST(A2AServer, AMessageNamingAnUnknownTaskStartsATaskOfThatId) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    // The id is not in the store. A message creates the task under that id, whereas tasks/get and
    // tasks/cancel answer an unknown id with an error.
    SendMessageResponse reply = co_await client.send_message(user_text("new", "chosen-by-client"));
    const Task& task = std::get<Task>(reply);
    EXPECT_EQ(task.id, "chosen-by-client");
    EXPECT_EQ(task.status.state, TaskState::completed);
    rt::Value got = co_await call(served, jsonrpc_request("tasks/get", R"({"id":"chosen-by-client"})"));
    EXPECT_EQ(at(got, {"result", "history"}).as_list().at(0).as_map().at("messageId").as_text(), "m-new");
    // Once it exists, the usual rules hold: it has ended, so it takes no more messages.
    rt::Value again = co_await call(
        served, jsonrpc_request("message/send", send_params("again", R"(,"taskId":"chosen-by-client")")));
    EXPECT_EQ(at(again, {"error", "code"}).as_int(), -32602);
  });
}

TEST(A2AServer, HistoryLengthKeepsTheLastMessages) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    Task waiting;
    waiting.id = "t-long";
    waiting.context_id = "c-long";
    waiting.status.state = TaskState::input_required;
    waiting.history = std::vector<Message>{user_text("one").message, user_text("two").message};
    co_await served.store->save(waiting);
    // historyLength in the configuration shortens the history in this reply only. The stored task
    // keeps all its messages, as the tasks/get below shows.
    rt::Value sent = co_await call(
        served,
        jsonrpc_request("message/send", R"({"message":{"role":"user","messageId":"m3","taskId":"t-long",)"
                                        R"("parts":[{"kind":"text","text":"three"}]},)"
                                        R"("configuration":{"acceptedOutputModes":[],"historyLength":1}})"));
    auto ids = [](const rt::Value& reply) {
      std::vector<std::string> out;
      for (const rt::Value& m : at(reply, {"result", "history"}).as_list()) out.push_back(m.as_map().at("messageId").as_text());
      return out;
    };
    EXPECT_EQ(ids(sent), std::vector<std::string>{"m3"}) << text_of(sent);
    rt::Value all = co_await call(served, jsonrpc_request("tasks/get", R"({"id":"t-long"})"));
    const std::vector<std::string> all_ids = ids(all);
    // Only the first three ids are compared, so messages added by the run may follow them. The
    // std::min keeps the range inside the list if fewer came back; the comparison then fails and
    // nothing is read past the end.
    EXPECT_EQ(std::vector<std::string>(all_ids.begin(), all_ids.begin() + std::min<std::size_t>(3, all_ids.size())),
              (std::vector<std::string>{"m-one", "m-two", "m3"}));
    rt::Value last_two =
        co_await call(served, jsonrpc_request("tasks/get", R"({"id":"t-long","historyLength":2})"));
    // Compared with the tail of the full list and not with fixed ids, so the check holds however
    // many messages the run added.
    EXPECT_EQ(ids(last_two), std::vector<std::string>(all_ids.end() - 2, all_ids.end()));
    rt::Value none =
        co_await call(served, jsonrpc_request("tasks/get", R"({"id":"t-long","historyLength":0})"));
    // Zero gives an empty list and not the whole history, and the history field is still there,
    // since the helper looks it up. A negative length is refused with -32602, as the table of bad
    // requests shows.
    EXPECT_TRUE(ids(none).empty());
  });
}

}  // namespace

namespace {

// Each terminal state ends a task for good: a cancel is refused as not cancelable, a new message is
// refused, and the task's updater takes no more updates once it has sent that state.
TEST(A2AServer, EveryTerminalStateEndsTheTask) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    for (TaskState state : {TaskState::completed, TaskState::canceled, TaskState::failed, TaskState::rejected}) {
      const std::string name(rt::to_string(state));
      Task ended;
      ended.id = "t-" + name;
      ended.context_id = "c-" + name;
      ended.status.state = state;
      // Put into the store in its final state, with no run behind it, so the refusals below can
      // only come from the stored state.
      co_await served.store->save(ended);
      rt::Value cancel =
          co_await call(served, jsonrpc_request("tasks/cancel", R"({"id":")" + ended.id + "\"}"));
      EXPECT_EQ(at(cancel, {"error", "code"}).as_int(), -32002) << name << ": " << text_of(cancel);
      rt::Value sent = co_await call(
          served, jsonrpc_request("message/send", send_params("more", R"(,"taskId":")" + ended.id + "\"")));
      EXPECT_EQ(at(sent, {"error", "code"}).as_int(), -32602) << name << ": " << text_of(sent);
      std::optional<Task> stored = co_await served.store->get(ended.id);
      // Neither the cancel nor the message may have changed the task; for instance, a completed
      // task must not read canceled afterwards.
      EXPECT_EQ(stored->status.state, state) << name;

      // From here on the updater is tested alone, on a queue that belongs to no server and no run.
      EventQueue queue;
      TaskUpdater updater(queue, ended.id, ended.context_id);
      // No final flag is passed, yet the event must come out final: the updater derives it from
      // the state.
      co_await updater.update_status(state);
      bool refused = false;
      try {
        co_await updater.start_work();
      } catch (const rt::RuntimeError&) {
        refused = true;
      }
      EXPECT_TRUE(refused) << name;
      // The queue is closed before it is drained, so that dequeue_event gives nothing once the
      // queue is empty. On an open queue the loop would wait for an event that never comes.
      queue.close();
      std::size_t queued = 0;
      while (std::optional<Event> event = co_await queue.dequeue_event()) {
        ++queued;
        EXPECT_TRUE(std::get<TaskStatusUpdateEvent>(*event).final) << name;
      }
      // Just the terminal event: the refused start_work has put nothing on the queue.
      EXPECT_EQ(queued, 1u) << name;
    }
  });
}

}  // namespace

namespace {

// tasks/get hands out the stored task as a shared snapshot: the run going on afterwards changes the
// stored task, never a snapshot a caller holds.
TEST(A2AServer, ATaskSnapshotStaysAsItWasWhileItsRunGoesOn) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    auto events = client.send_message_streaming(user_text("gate"));
    const std::string task_id = co_await read_until_working(events);
    TaskQueryParams query;
    query.id = task_id;
    // Asked of the handler directly and not over HTTP, where the reply would be a separate copy
    // anyway and could not show whether the run changes a shared task.
    std::shared_ptr<const Task> working = co_await served.handler->on_get_task(query);
    const std::size_t history = working->history ? working->history->size() : 0;
    served.agent->gate.set();
    // Reading the stream to its end is how the test waits for the run to finish before it looks at
    // the old snapshot again.
    while (co_await events.next()) {
    }
    EXPECT_EQ(working->status.state, TaskState::working);
    EXPECT_FALSE(working->artifacts.has_value());
    EXPECT_EQ(working->history ? working->history->size() : 0, history);
    // A fresh query sees the completed task with its artifact. This proves that the stored task
    // did change while the first snapshot stayed the same.
    std::shared_ptr<const Task> done = co_await served.handler->on_get_task(query);
    EXPECT_EQ(done->status.state, TaskState::completed);
    EXPECT_EQ(done->artifacts.value().size(), 1u);
  });
}

// A page of another site reaches a loopback server through the operator's browser (or by rebinding
// its name to 127.0.0.1); the browser names the page's origin. No route serves it.
TEST(A2AServer, OnLoopbackRefusesRequestsFromPagesOfOtherOrigins) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    const std::string base = "http://127.0.0.1:" + std::to_string(served.port);
    struct Case {
      std::optional<std::string> origin;
      int status;
    };
    // Loopback hosts pass with any port or none. The last two refused origins begin with a
    // loopback name but go on to another domain, so a check of the prefix alone would let them in.
    // "null" is what a browser sends for a page without an origin it can name, and it is refused
    // as well.
    const std::vector<Case> cases = {
        {std::nullopt, 200},
        {"http://127.0.0.1:3000", 200},
        {"http://localhost", 200},
        {"http://[::1]:8080", 200},
        {"http://evil.example", 403},
        {"null", 403},
        {"http://127.0.0.1.nip.io", 403},
        {"https://localhost.evil.example", 403},
    };
    int n = 0;
    for (const Case& c : cases) {
      const std::string shown = c.origin.value_or("(none)");
      rt::Headers headers;
      if (c.origin) headers.set("Origin", *c.origin);
      rt::HttpClient http;
      for (std::string_view path : {AGENT_CARD_PATH, AGENT_CARD_PATH_NEW}) {
        rt::HttpResponse card =
            co_await http.request(rt::HttpRequest("GET", base + std::string(path), headers));
        EXPECT_EQ(card.status, c.status) << shown << " " << path;
      }
      // Each case has a task id of its own, so a task made by an allowed case cannot be taken for
      // one made by a refused case.
      const std::string task_id = "origin-" + std::to_string(++n);
      // Both methods use the same id. For an allowed origin the send finishes the task, so the
      // stream that follows is refused by the task rules, but as an event under HTTP status 200.
      // The status therefore still tells only whether the origin was let in.
      for (std::string_view method : {"message/send", "message/stream"}) {
        rt::HttpResponse sent = co_await post(
            served, jsonrpc_request(method, send_params("hello", R"(,"taskId":")" + task_id + "\"")),
            "application/json", headers);
        EXPECT_EQ(sent.status, c.status) << shown << " " << method;
      }
      // A refused message never reached the agent: no task of its id.
      rt::Value got = co_await call(served, jsonrpc_request("tasks/get", R"({"id":")" + task_id + "\"}"));
      // The query itself carries no Origin and is always answered, so a missing result means that
      // the task does not exist. With status 403 the reply must be an error, with 200 it must hold
      // the task.
      EXPECT_EQ(got.as_map().contains("result"), c.status == 200) << shown << ": " << text_of(got);
    }
  });
}

// A server listening on another address is there for other machines and their pages.
TEST(A2AServer, ElsewhereTakesAnyOrigin) {
  // No server is started: the routes are taken from the application and a handler is called with a
  // request made by hand, so the test can say itself whether the server is on loopback.
  const rt::Routes routes =
      A2AApplication(scripted_card("http://192.0.2.1/"),
                     std::make_shared<DefaultRequestHandler>(std::make_shared<ScriptedAgent>(),
                                                             std::make_shared<InMemoryTaskStore>()))
          .routes();
  rt::HttpServerRequest request;
  request.method = "GET";
  request.path = std::string(AGENT_CARD_PATH);
  request.headers.set("Origin", "http://evil.example");
  for (bool loopback : {false, true}) {
    // Only this flag differs between the two turns. The same foreign origin gets 200 without it
    // and 403 with it, so the refusal depends on where the server listens and not on the origin
    // alone.
    request.loopback_server = loopback;
    rt::HttpResponse card = rt::run(std::get<rt::HttpHandler>(routes[0].handler)(request));
    EXPECT_EQ(card.status, loopback ? 403 : 200) << loopback;
  }
}

}  // namespace
