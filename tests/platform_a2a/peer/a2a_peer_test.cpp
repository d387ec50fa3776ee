// Our A2A server and client against the official A2A JS SDK (tests/peers), on loopback.
#include <gtest/gtest.h>

#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "tests/platform_a2a/served_agent.hpp"
#include "tests/support/node_peer.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;
using ornil::testing::NodePeer;

// Checks both directions against Node processes: one script acts as the client of a ServedAgent
// and prints what it saw as JSON, another is a server that A2AClient talks to. For the second
// direction the SdkServer fixture starts a new process for each test and learns its port from the
// first line it prints. Streams are turned by describe() into short texts, so that a whole
// sequence of events compares as one list. Comparing dumped text rather than values also checks
// the order of keys.
std::string dump(const rt::Value& value) { return rt::dump_json(value); }

TEST(A2APeer, TheSdkClientStreamsSendsGetsAndCancelsOnOurServer) {
  // Filled inside the coroutine and examined after it, because the ASSERT macros use a plain
  // return, which a coroutine may not contain. For the same reason the coroutines below use EXPECT
  // and guard what follows with an if.
  rt::Value seen;
  rt::run([&]() -> rt::Awaitable<bool> {
    ServedAgent served;
    // Waiting for the script's output blocks, so it is done on another thread: on the loop's own
    // thread the server could not answer the client being waited for. The url is copied into the
    // lambda, which leaves served to the loop.
    auto run_sdk_client = [url = served.url] {
      NodePeer client({"tests/peers/a2a_client_check.mjs", url});
      return client.read_all();
    };
    std::string output = co_await rt::to_thread(std::move(run_sdk_client));
    // An empty output is read as an empty object instead of failing in the parser.
    seen = rt::parse_json(output.empty() ? "{}" : output);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
  const rt::Map& out = seen.as_map();
  // The script reports its own trouble under "failure". Stopping here prints the whole output and
  // avoids lookups of results that were not reached.
  ASSERT_FALSE(out.contains("failure")) << dump(seen);
  EXPECT_EQ(dump(out.at("card")), R"({"name": "scripted", "streaming": true})");
  // Our server opens the stream with a submitted status; the SDK's server, in the tests below,
  // opens it with the task itself.
  EXPECT_EQ(dump(out.at("stream")),
            R"(["status:submitted", "status:working", "artifact:echo: hello", "status:completed:final"])");
  EXPECT_EQ(dump(out.at("send")), R"({"kind": "task", "state": "completed", "artifacts": ["echo: again"]})");
  EXPECT_EQ(dump(out.at("message")), R"("reply to message me")");
  EXPECT_EQ(dump(out.at("get")), R"({"state": "completed", "artifacts": 1})");
  EXPECT_EQ(dump(out.at("get_unknown")), "-32001");
  EXPECT_EQ(dump(out.at("cancel")), R"({"state": "canceled"})");
  EXPECT_EQ(dump(out.at("cancel_stream")),
            R"(["status:submitted", "status:working", "status:canceled:final"])");
  // Canceling a task that is already canceled is refused with "Task cannot be canceled", not
  // answered as a second success.
  EXPECT_EQ(dump(out.at("cancel_again")), "-32002");
}

// The constructor returns only after the script has printed its port, so a test can connect at
// once. The process belongs to the fixture object, and no tasks carry over from one test to the
// next.
class SdkServer : public ::testing::Test {
 protected:
  SdkServer() : peer({"tests/peers/a2a_echo_server.mjs"}) {
    std::string line = peer.read_line();
    // An empty line means no port was announced. Throwing from the constructor fails the test
    // before its body runs.
    if (line.empty()) throw std::runtime_error("the SDK server did not start");
    base_url = "http://127.0.0.1:" + std::to_string(rt::parse_json(line).as_map().at("port").as_int());
  }
  NodePeer peer;
  std::string base_url;
};

// A completed status marked final becomes "status:completed:final", so a missing or early final
// flag shows up in the compared list. An artifact is named by its first text part, and one without
// text makes at(0) throw. Whatever is none of the three kinds tested reads as "message", without
// its text.
std::string describe(const Event& event) {
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event))
    return "status:" + std::string(rt::to_string(status->status.state)) + (status->final ? ":final" : "");
  if (const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event))
    return "artifact:" + get_text_parts(artifact->artifact.parts).at(0);
  if (const auto* task = std::get_if<Task>(&event))
    return "task:" + std::string(rt::to_string(task->status.state));
  return "message";
}

TEST_F(SdkServer, OurClientReadsTheCardAndStreamsATask) {
  rt::run([&]() -> rt::Awaitable<bool> {
    AgentCard card = co_await fetch_agent_card(base_url);
    EXPECT_EQ(card.name, "js echo");
    A2AClient client(card);
    auto events = client.send_message_streaming(user_text("hello"));
    std::vector<std::string> seen;
    std::set<std::string> task_ids;
    // next() gives an empty value once the stream has ended, which ends the loop.
    while (auto reply = co_await events.next()) {
      EXPECT_TRUE(std::holds_alternative<Event>(*reply));
      // EXPECT does not stop the test, so the loop is left here before std::get would throw on an
      // error reply.
      if (!std::holds_alternative<Event>(*reply)) break;
      const Event& event = std::get<Event>(*reply);
      seen.push_back(describe(event));
      if (const auto* task = std::get_if<Task>(&event)) task_ids.insert(task->id);
      if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) task_ids.insert(status->task_id);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"task:submitted", "status:working", "artifact:echo: hello",
                                              "status:completed:final"}));
    // The ids come from the task and status events. Exactly one means that they all speak of the
    // same task and that at least one was seen.
    EXPECT_EQ(task_ids.size(), 1u);
    co_return true;
  }());
}

TEST_F(SdkServer, OurClientSendsAndSeesTasksMessagesAndErrors) {
  rt::run([&]() -> rt::Awaitable<bool> {
    A2AClient client(base_url + "/");
    SendMessageResponse sent = co_await client.send_message(user_text("hi"));
    EXPECT_TRUE(std::holds_alternative<Task>(sent));
    if (const auto* task = std::get_if<Task>(&sent)) {
      EXPECT_EQ(task->status.state, TaskState::completed);
      EXPECT_EQ(get_text_parts(task->artifacts.value().at(0).parts), std::vector<std::string>{"echo: hi"});
    }
    // Line separators and C1 controls go out as JSON escapes, which the SDK reads as the text.
    const std::string breaks =
        "a\xe2\x80\xa8"
        "b\xe2\x80\xa9"
        "c\xc2\x85"
        "d\x7f";
    SendMessageResponse echoed = co_await client.send_message(user_text(breaks));
    EXPECT_TRUE(std::holds_alternative<Task>(echoed));
    if (const auto* task = std::get_if<Task>(&echoed)) {
      EXPECT_EQ(get_text_parts(task->artifacts.value().at(0).parts),
                std::vector<std::string>{"echo: " + breaks});
    }
    SendMessageResponse answered = co_await client.send_message(user_text("message me"));
    EXPECT_TRUE(std::holds_alternative<Message>(answered));

    // A message to a task the server does not know comes back as its JSON-RPC error.
    SendMessageResponse refused = co_await client.send_message(user_text("more", "no-such-task"));
    // A JSON-RPC error is one of the values the call can return, so it is read from the variant
    // and not caught.
    EXPECT_TRUE(std::holds_alternative<JsonRpcErrorResponse>(refused));
    if (const auto* error = std::get_if<JsonRpcErrorResponse>(&refused)) {
      EXPECT_EQ(error->error.code, -32001);
    }
    co_return true;
  }());
}

TEST_F(SdkServer, OurClientGetsResubscribesAndCancelsTasks) {
  rt::run([&]() -> rt::Awaitable<bool> {
    A2AClient client(base_url + "/");
    // This stream stays open through the calls that follow and is read to its end only after the
    // cancel.
    auto events = client.send_message_streaming(user_text("wait"));
    std::vector<std::string> seen;
    std::string task_id;
    while (auto reply = co_await events.next()) {
      const Event& event = std::get<Event>(*reply);
      seen.push_back(describe(event));
      if (const auto* task = std::get_if<Task>(&event)) task_id = task->id;
      // Leaves the loop but not the stream. A "wait" task sends nothing further until it is
      // canceled, so another next() here would not return.
      if (seen.back() == "status:working") break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"task:submitted", "status:working"}));

    TaskQueryParams query;
    query.id = task_id;
    GetTaskResponse got = co_await client.get_task(query);
    EXPECT_EQ(std::get<Task>(got).status.state, TaskState::working);

    TaskIdParams id_params;
    id_params.id = task_id;
    auto resubscribed = client.resubscribe(id_params);
    // Resubscribing begins with the task as it stands, not with a replay of earlier events. It is
    // read before the cancel, so that the state seen is still working and the second stream is
    // known to be attached.
    auto first = co_await resubscribed.next();
    EXPECT_EQ(describe(std::get<Event>(first.value())), "task:working");

    CancelTaskResponse canceled = co_await client.cancel_task(id_params);
    EXPECT_TRUE(std::holds_alternative<Task>(canceled));
    // Both streams end with the cancellation.
    std::vector<std::string> rest, rest_resubscribed;
    while (auto reply = co_await events.next()) rest.push_back(describe(std::get<Event>(*reply)));
    // The first stream has been read to its end by now; this one must still deliver its own copy
    // of the final update.
    while (auto reply = co_await resubscribed.next())
      rest_resubscribed.push_back(describe(std::get<Event>(*reply)));
    EXPECT_EQ(rest, std::vector<std::string>{"status:canceled:final"});
    EXPECT_EQ(rest_resubscribed, std::vector<std::string>{"status:canceled:final"});

    GetTaskResponse after = co_await client.get_task(query);
    EXPECT_EQ(std::get<Task>(after).status.state, TaskState::canceled);

    // The SDK's errors come back as results.
    CancelTaskResponse again = co_await client.cancel_task(id_params);
    EXPECT_EQ(std::get<JsonRpcErrorResponse>(again).error.code, -32002);
    query.id = "no-such-task";
    GetTaskResponse unknown = co_await client.get_task(query);
    EXPECT_EQ(std::get<JsonRpcErrorResponse>(unknown).error.code, -32001);
    id_params.id = "no-such-task";
    std::vector<int64_t> codes;
    auto nothing = client.resubscribe(id_params);
    // A refused resubscription shows up as a single error reply inside the stream, which then
    // ends.
    while (auto reply = co_await nothing.next())
      codes.push_back(std::get<JsonRpcErrorResponse>(*reply).error.code);
    EXPECT_EQ(codes, std::vector<int64_t>{-32001});
    co_return true;
  }());
}

// An HTTP failure is thrown, in contrast to the JSON-RPC errors above, which come back as results.
TEST_F(SdkServer, TransportFailuresAreRaised) {
  rt::run([&]() -> rt::Awaitable<bool> {
    bool raised = false;
    try {
      co_await fetch_agent_card(base_url, "/no/card/here");
    } catch (const rt::HttpStatusError& e) {
      // Another status leaves the flag false and fails the check below; an exception of another
      // type is not caught here.
      raised = e.status() == 404;
    }
    EXPECT_TRUE(raised);
    co_return true;
  }());
}

}  // namespace
