// The executors against the A2A JS SDK 0.2.5 client: what a client of another make sees of a run,
// of two runs at once, of the stored task and of a cancel.
#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/a2a_executor_support.hpp"
#include "tests/support/node_peer.hpp"

namespace {

using namespace executor_test;
using ornil::testing::NodePeer;
using T = A2AStreamEventType;

// Runs the SDK check script against the served executor; what it printed.
rt::Value sdk_check(std::shared_ptr<pa::AgentExecutor> executor, std::vector<std::string> queries) {
  rt::Value seen;
  auto serve = [&]() -> rt::Awaitable<bool> {
    ServedExecutor served(executor);
    std::vector<std::string> args{"tests/peers/a2a_executor_check.mjs", served.url};
    args.insert(args.end(), queries.begin(), queries.end());
    auto run_sdk_client = [args] {
      NodePeer client(args);
      return client.read_all();
    };
    std::string output = co_await rt::to_thread(std::move(run_sdk_client));
    seen = rt::parse_json(output.empty() ? "{}" : output);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  };
  rt::run(serve());
  return seen;
}

TEST(A2AExecutorPeer, TheSdkClientSeesEachTasksUpdatesInOrderAndOneFinalStatusLast) {
  rt::Event hold;
  auto executor = std::make_shared<ScriptedExecutor>();
  executor->script_for = [&](const std::string& query) {
    if (query == "wait") return Script({record(T::STATUS_UPDATE, "waiting")}).holding(&hold);
    rt::Map result = record(T::TOOL_RESULT, "22C");
    result.set("tool_info", rt::Value::map({{"name", "get_weather"}}));
    rt::Map reading{{"data", rt::base64::encode(query + ": 22C")}, {"name", "reading.txt"}, {"mime_type", "text/plain"}};
    result.set("artifacts", rt::Value::list({rt::Value(reading)}));
    rt::Map final_response = record(T::FINAL_RESPONSE, "");
    final_response.set("artifacts", rt::Value::list({rt::Value(reading)}));  // the same artifact again
    return Script({record(T::TOOL_CALL, "Processing with tools: get_weather"), result,
                   record(T::CONTENT_CHUNK, query + " is "), record(T::CONTENT_CHUNK, "sunny"), final_response});
  };
  rt::Value seen = sdk_check(executor, {"Paris", "Rome", "wait"});
  const rt::Map& out = seen.as_map();
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  auto expected_run = [](const std::string& city) {
    return rt::dump_json(rt::Value::list({
        "status submitted", "status working", "status working: Processing with tools: get_weather",
        rt::Value("artifact reading.txt append=- last=-: " + city + ": 22C"), "status working: Completed get_weather",
        rt::Value("artifact streaming_response append=0 last=0: " + city + " is "),
        "artifact streaming_response append=1 last=0: sunny", "artifact streaming_response append=1 last=1: ",
        "status completed final: Task completed successfully."}));
  };
  EXPECT_EQ(rt::dump_json(out.at("a")), expected_run("Paris"));
  EXPECT_EQ(rt::dump_json(out.at("b")), expected_run("Rome"));
  EXPECT_EQ(rt::dump_json(out.at("get")),
            R"({"state": "completed", "artifacts": ["reading.txt: Paris: 22C", "streaming_response: Paris is sunny"]})");
  EXPECT_EQ(out.at("cancel_done"), rt::Value(-32002));
  EXPECT_EQ(rt::dump_json(out.at("cancel")), R"({"state": "canceled"})");
  EXPECT_EQ(rt::dump_json(out.at("cancel_stream")),
            R"(["status submitted", "status working", "status working: waiting", )"
            R"("status canceled final: Task cancelled successfully by client request."])");
  EXPECT_TRUE(executor->_active_tasks.empty());
}

}  // namespace
