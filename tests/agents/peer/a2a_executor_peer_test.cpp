// The executors against the A2A JS SDK 0.2.5 client: what a client of another make sees of a run,
// of two runs at once, of the stored task and of a cancel; for a scripted executor, for a real
// ReAct agent, for a Langflow agent and for an agent-kit agent published with to_a2a.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "ornil_agents/agent/langflow_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/a2a_executor_support.hpp"
#include "tests/agents/google_adk_support.hpp"
#include "tests/agents/react_a2a_server.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/node_peer.hpp"

namespace {

using namespace executor_test;
using ornil::testing::NodePeer;
using T = A2AStreamEventType;

// Runs the SDK check script against what `Served` serves (ServedExecutor: an executor behind the
// request handler; PublishedAgent: an agent published with to_a2a); what it printed.
template <class Served, class Source>
rt::Value sdk_check(Source source, std::vector<std::string> queries) {
  // Lives outside the coroutine, which fills it by reference, so the result is still there after
  // the server and the coroutine's frame are gone.
  rt::Value seen;
  // The lambda is named so that it outlives the coroutine it starts, whose captures are reached
  // through it.
  auto serve = [&]() -> rt::Awaitable<bool> {
    // Created inside the coroutine so that the server runs on the same loop that later awaits the
    // client and stops it.
    Served served(source);
    // The script takes the server's URL first and the queries after it. The tests read the results
    // of the first two queries under "a" and "b", and use the third for the task that gets
    // canceled.
    std::vector<std::string> args{"tests/peers/a2a_executor_check.mjs", served.url};
    args.insert(args.end(), queries.begin(), queries.end());
    // Copies the arguments, because the lambda runs on another thread.
    auto run_sdk_client = [args] {
      NodePeer client(args);
      return client.read_all();
    };
    // Reading the client's output blocks until it ends. Done on the loop's own thread, that would
    // keep the server from answering the client, and each would wait for the other.
    std::string output = co_await rt::to_thread(std::move(run_sdk_client));
    // Empty output is read as an empty map, so parsing doesn't throw before the server has been
    // stopped.
    seen = rt::parse_json(output.empty() ? "{}" : output);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  };
  rt::run(serve());
  return seen;
}

TEST(A2AExecutorPeer, TheSdkClientSeesEachTasksUpdatesInOrderAndOneFinalStatusLast) {
  // Nothing in this test sets the event, so the "wait" run can't finish by itself and has to end
  // through the cancel.
  rt::Event hold;
  auto executor = std::make_shared<ScriptedExecutor>();
  // The script is chosen by query, which lets two runs share one executor and still give texts
  // that can be told apart.
  executor->script_for = [&](const std::string& query) {
    if (query == "wait") return Script({record(T::STATUS_UPDATE, "waiting")}).holding(&hold);
    rt::Map result = record(T::TOOL_RESULT, "22C");
    result.set("tool_info", rt::Value::map({{"name", "get_weather"}}));
    // The artifact's data travels as base64 and names the query, so a mix-up between the two runs
    // would show: for "Paris" it decodes to "Paris: 22C".
    rt::Map reading{
        {"data", rt::base64::encode(query + ": 22C")}, {"name", "reading.txt"}, {"mime_type", "text/plain"}};
    result.set("artifacts", rt::Value::list({rt::Value(reading)}));
    rt::Map final_response = record(T::FINAL_RESPONSE, "");
    final_response.set("artifacts", rt::Value::list({rt::Value(reading)}));  // the same artifact again
    return Script({record(T::TOOL_CALL, "Processing with tools: get_weather"), result,
                   record(T::CONTENT_CHUNK, query + " is "), record(T::CONTENT_CHUNK, "sunny"),
                   final_response});
  };
  rt::Value seen = sdk_check<ServedExecutor>(executor, {"Paris", "Rome", "wait"});
  const rt::Map& out = seen.as_map();
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  auto expected_run = [](const std::string& city) {
    // A whole artifact leaves append and last unset, printed as "-". Streamed text starts with
    // append=0, continues with append=1 and is closed by an empty piece with last=1. The artifact
    // repeated in the final response makes no second event.
    return rt::dump_json(rt::Value::list(
        {"status submitted", "status working", "status working: Processing with tools: get_weather",
         rt::Value("artifact reading.txt append=- last=-: " + city + ": 22C"),
         "status working: Completed get_weather",
         rt::Value("artifact streaming_response append=0 last=0: " + city + " is "),
         "artifact streaming_response append=1 last=0: sunny",
         "artifact streaming_response append=1 last=1: ",
         "status completed final: Task completed successfully."}));
  };
  // Comparing the dumped lists fixes the order and the number of events, so a duplicate or an
  // extra status fails as well.
  EXPECT_EQ(rt::dump_json(out.at("a")), expected_run("Paris"));
  EXPECT_EQ(rt::dump_json(out.at("b")), expected_run("Rome"));
  // The stored task holds the pieces joined, "Paris is " + "sunny", and the empty closing piece
  // adds nothing.
  EXPECT_EQ(
      rt::dump_json(out.at("get")),
      R"({"state": "completed", "artifacts": ["reading.txt: Paris: 22C", "streaming_response: Paris is sunny"]})");
  // The A2A protocol's error code for a task that can't be canceled, here because it has already
  // finished.
  EXPECT_EQ(out.at("cancel_done"), rt::Value(-32002));
  EXPECT_EQ(rt::dump_json(out.at("cancel")), R"({"state": "canceled"})");
  EXPECT_EQ(rt::dump_json(out.at("cancel_stream")),
            R"(["status submitted", "status working", "status working: waiting", )"
            R"("status canceled final: Task cancelled successfully by client request."])");
  // Neither the completed runs nor the canceled one may leave an entry behind in the executor.
  EXPECT_TRUE(executor->_active_tasks.empty());
}

// The texts of a JSON list.
std::vector<std::string> texts(const rt::Value& list) {
  std::vector<std::string> out;
  for (const rt::Value& item : list.as_list()) out.push_back(item.as_text());
  return out;
}

// How many of the events are status updates marked final (an artifact's name may hold "final").
long finals(const std::vector<std::string>& events) {
  // Testing the start of the event matters because "artifact final_response append=0 last=1: ..."
  // also contains " final" without ending anything.
  return std::count_if(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("status ", 0) == 0 && e.find(" final") != std::string::npos;
  });
}

// Tells whether the wanted events occur in this order, with others allowed in between. For events
// x, y, z, wanting x, z succeeds and wanting z, x fails, because only x is found after z. An empty
// wanted list is met at once.
bool in_order(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& event : events)
    if (next < wanted.size() && event == wanted[next]) ++next;
  return next == wanted.size();
}

TEST(A2AExecutorPeerReact, TheSdkClientSeesEachTasksToolStepsAnswerAndOneFinalStatusLast) {
  ReactA2AServer server;
  // The cast makes the deduced source type a pointer to the base agent, so the server is built
  // from the general interface and not from this agent's own type.
  rt::Value seen = sdk_check<PublishedAgent>(
      std::static_pointer_cast<ornil_agents::agent::BaseAgent>(server.agent),
      {"What is the weather in Paris?", "What is the weather in Rome?", "wait for me"});
  const rt::Map& out = seen.as_map();
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  for (const auto& [key, city, answer] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"a", "Paris", "Paris is sunny."}, {"b", "Rome", "Rome is cloudy."}}) {
    const std::vector<std::string> events = texts(out.at(key));
    const std::string reading = city == "Paris" ? "sunny, 22C" : "cloudy, 18C";
    // Only the order of the main events is checked, since the pieces of streamed text lie between
    // them and their number isn't fixed here. The text itself is checked separately below.
    EXPECT_TRUE(in_order(
        events,
        {"status submitted", "status working", "status working: Processing with tools: get_weather",
         "artifact reading.txt append=- last=-: " + city + ": " + reading,
         "status working: Completed get_weather", "status completed final: Task completed successfully."}))
        << rt::dump_json(out.at(key));
    // A plain search for " final" is enough here, because the artifacts this agent sends,
    // reading.txt and streaming_response, don't contain it.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find(" final") != std::string::npos; }),
              1);
    EXPECT_EQ(events.back(), "status completed final: Task completed successfully.");
    // The other task's words never reach this one.
    const std::string other = city == "Paris" ? "Rome" : "Paris";
    for (const std::string& event : events) EXPECT_EQ(event.find(other), std::string::npos) << event;
    // Joins what follows the first ": " of each streaming event: "artifact streaming_response
    // append=0 last=0: Paris" gives "Paris", and an empty closing piece gives nothing. The check
    // therefore doesn't depend on where the answer was cut.
    std::string streamed;
    for (const std::string& event : events)
      if (event.rfind("artifact streaming_response", 0) == 0) streamed += event.substr(event.find(": ") + 2);
    EXPECT_EQ(streamed, answer);
  }
  EXPECT_EQ(
      rt::dump_json(out.at("get")),
      R"({"state": "completed", "artifacts": ["reading.txt: Paris: sunny, 22C", "streaming_response: Paris is sunny."]})");
  EXPECT_EQ(out.at("cancel_done"), rt::Value(-32002));
  EXPECT_EQ(rt::dump_json(out.at("cancel")), R"({"state": "canceled"})");
  // Only the ending is fixed for the canceled task: its last event must be the canceled status,
  // and no other event may be final.
  const std::vector<std::string> canceled = texts(out.at("cancel_stream"));
  ASSERT_FALSE(canceled.empty());
  EXPECT_EQ(canceled.back(), "status canceled final: Task cancelled successfully by client request.");
  EXPECT_EQ(std::count_if(canceled.begin(), canceled.end(),
                          [](const std::string& e) { return e.find(" final") != std::string::npos; }),
            1);
}

TEST(LangflowPeer, TheSdkClientSeesTheFlowsAnswerOneFinalStatusPerTaskAndACancel) {
  using ornil::fakes::add_message_line;
  using ornil::fakes::end_line;
  using ornil::fakes::LangflowChunk;
  using ornil::fakes::LangflowReply;
  // The fake flow server has a thread of its own, so it can answer while this thread runs the loop
  // that serves the agent.
  ornil::fakes::ServerThread<ornil::fakes::FakeLangflowServer> flow;
  // Replies go out in the order the runs ask: the two runs at once answer, the third holds its
  // reply until the client has canceled its task.
  for (int run = 0; run < 2; ++run)
    flow->push(LangflowReply::lines(
        {add_message_line("Sunny "), add_message_line("Sunny everywhere."), end_line()}));
  flow->push(LangflowReply::streamed({LangflowChunk{.data = add_message_line("late") + "\n", .hold = true}}));
  auto agent = std::make_shared<ornil_agents::agent::LangflowAgent>(ornil_agents::agent::LangflowAgentOptions{
      .name = "support", .flow_id = "support-flow", .base_url = flow->base_url(), .api_key = "lf-peer-key"});
  rt::Value seen = sdk_check<PublishedAgent>(std::static_pointer_cast<ornil_agents::agent::BaseAgent>(agent),
                                             {"Paris", "Rome", "wait"});
  // Released only after the client has finished, so the held "late" text can't arrive in time to
  // complete the task that is to be canceled.
  flow->release();
  const rt::Map& out = seen.as_map();
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  for (const char* key : {"a", "b"}) {
    const std::vector<std::string> events = texts(out.at(key));
    // The flow sends "Sunny " and then "Sunny everywhere.", and the second replaces the first
    // instead of being added to it. The answer arrives as one whole artifact, with append=0 and
    // last=1.
    EXPECT_TRUE(in_order(events, {"status submitted", "status working",
                                  "artifact final_response append=0 last=1: Sunny everywhere.",
                                  "status completed final: Task completed successfully."}))
        << rt::dump_json(out.at(key));
    // Needs the stricter count, because this agent's artifact is called final_response and a plain
    // search for " final" would count it too.
    EXPECT_EQ(finals(events), 1) << rt::dump_json(out.at(key));
    EXPECT_EQ(events.back(), "status completed final: Task completed successfully.");
  }
  EXPECT_EQ(rt::dump_json(out.at("get")),
            R"({"state": "completed", "artifacts": ["final_response: Sunny everywhere."]})");
  EXPECT_EQ(out.at("cancel_done"), rt::Value(-32002));
  EXPECT_EQ(rt::dump_json(out.at("cancel")), R"({"state": "canceled"})");
  const std::vector<std::string> canceled = texts(out.at("cancel_stream"));
  ASSERT_FALSE(canceled.empty());
  EXPECT_EQ(canceled.back(), "status canceled final: Task cancelled successfully by client request.");
  EXPECT_EQ(finals(canceled), 1) << rt::dump_json(out.at("cancel_stream"));
}

// The test framework names a suite after its fixture class, so this empty subclass gives the peer
// test a suite of its own while it keeps the shared setup.
class GoogleADKPeerServed : public google_adk_test::GoogleADKTest {};

TEST_F(GoogleADKPeerServed, TheSdkClientSeesEachTasksToolStepAnswerOneFinalStatusAndACancel) {
  // Two rules match "weather": the first asks for the tool, and the one marked after_tool gives
  // the answer once the tool's result is in. "wait" leads to the tool that blocks.
  script(R"({"rules": [
    {"contains": "wait", "reply": {"tool_calls": [{"id": "w", "name": "hold", "arguments": {"city": "Oslo"}}]}},
    {"contains": "weather", "reply": {"tool_calls": [{"id": "x", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
    {"contains": "weather", "after_tool": true, "reply": {"content": "It is sunny in Paris."}}]})");
  // Shared ownership lets the tool's lambda keep its own hold on the event, however long the tool
  // lives.
  auto release = std::make_shared<rt::Event>();
  auto hold = google_adk_test::city_function(
      "hold", [release](rt::Map, std::shared_ptr<ornil::adk::ToolContext>) -> rt::Awaitable<rt::Value> {
        // Blocks the run inside a tool call, so the cancel arrives while the agent is busy with a
        // tool and not between steps.
        co_await release->wait();
        co_return rt::Value("late");
      });
  auto agent = make_agent(rt::Value::list({rt::Value(google_adk_test::weather_function()), rt::Value(hold)}));
  // Neither of the first two queries contains "wait", so both take the weather rules and give the
  // same answer. That is why one expected list serves for both keys.
  rt::Value seen = sdk_check<PublishedAgent>(std::static_pointer_cast<ornil_agents::agent::BaseAgent>(agent),
                                             {"weather in Paris?", "weather in Paris, again?", "wait"});
  // Set once the check has returned, when "late" can no longer become the canceled task's answer.
  release->set();
  const rt::Map& out = seen.as_map();
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  for (const char* key : {"a", "b"}) {
    const std::vector<std::string> events = texts(out.at(key));
    // Extra events such as a plain "status working" are allowed, since the list names only those
    // that must appear in order.
    EXPECT_TRUE(in_order(events, {"status submitted", "status working: Processing with tools: get_weather",
                                  "artifact final_response append=0 last=1: It is sunny in Paris."}))
        << rt::dump_json(out.at(key));
    EXPECT_EQ(finals(events), 1) << rt::dump_json(out.at(key));
    // Only the start is compared, which leaves the wording after "final" open for this agent.
    EXPECT_EQ(events.back().rfind("status completed final", 0), 0u) << rt::dump_json(out.at(key));
  }
  EXPECT_EQ(rt::dump_json(out.at("get")),
            R"({"state": "completed", "artifacts": ["final_response: It is sunny in Paris."]})");
  EXPECT_EQ(out.at("cancel_done"), rt::Value(-32002));
  EXPECT_EQ(rt::dump_json(out.at("cancel")), R"({"state": "canceled"})");
  const std::vector<std::string> canceled = texts(out.at("cancel_stream"));
  ASSERT_FALSE(canceled.empty());
  // The canceled status is matched by its start as well, and the count below makes sure that it is
  // the only final one.
  EXPECT_EQ(canceled.back().rfind("status canceled final", 0), 0u) << rt::dump_json(out.at("cancel_stream"));
  EXPECT_EQ(finals(canceled), 1) << rt::dump_json(out.at("cancel_stream"));
}

}  // namespace
