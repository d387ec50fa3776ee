// The ReAct agent over real HTTP on loopback: the scripted OpenAI-compatible server answers, once
// through the model invoker the agent builds from a model name and once through ChatOpenAI.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/graph/command.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace fakes = ornil::fakes;
using namespace ornil_agents::agent;

// The suite's parameter: each test below runs once per value, and agent() turns the value into the
// matching kind of model.
enum class ModelPath { Invoker, ChatOpenAI };

// Scripts a model turn that asks for tools. The usage pair is input then output tokens; tests that
// do not check totals leave it at the default.
fakes::ScriptedReply calls(std::vector<fakes::ScriptedToolCall> tool_calls,
                           fakes::ScriptedUsage usage = {1, 1}) {
  fakes::ScriptedReply reply;
  reply.tool_calls = std::move(tool_calls);
  reply.usage = usage;
  return reply;
}

// Scripts a turn of plain text without tool calls, which is what ends a run. Each script below
// therefore pushes one of these last.
fakes::ScriptedReply says(std::string text, fakes::ScriptedUsage usage = {1, 1}) {
  fakes::ScriptedReply reply = fakes::ScriptedReply::text(std::move(text));
  reply.usage = usage;
  return reply;
}

// Suits the scripted calls whose arguments are "{}".
lc::ToolSchema no_arguments(std::string name) { return lc::ToolSchema::Builder(std::move(name)).build(); }

// The messages of a request the model got, by role and content.
struct SentMessage {
  std::string role;
  rt::Value content;
  // Read from every message whatever its role, but the tests use it only on those with the role
  // "tool".
  rt::Value tool_call_id;
};
// The order of the request is kept. The tests rely on it: index 0 is the instruction and the last
// entry is the newest message.
std::vector<SentMessage> sent(const fakes::RecordedRequest& request) {
  std::vector<SentMessage> messages;
  for (const rt::Value& m : request.body.get("messages").as_list())
    messages.push_back({m.get("role").str(), m.get("content"), m.get("tool_call_id")});
  return messages;
}

// Waits, off the loop or on it, until `flag` is set or five seconds have passed.
bool wait_blocking(const std::atomic<bool>& flag) {
  // The deadline turns a meeting that never happens into a false result instead of a test that
  // hangs. The steady clock is not moved by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return flag.load();
}
// Same wait for code on the event loop. Awaiting the sleep lets other tasks go on meanwhile;
// sleeping the thread here would hold up the loop, and with it whatever was to set the flag.
rt::Awaitable<bool> wait_async(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag.load() && std::chrono::steady_clock::now() < until) co_await rt::sleep(0.002);
  co_return flag.load();
}

// A tool whose output is kept in the tool output manager.
class StoredTool : public lc::StructuredTool {
 public:
  using StructuredTool::StructuredTool;
  // This override is the mark that makes the agent keep the tool's output in its manager, where a
  // later call can refer to it.
  bool store_final_output() const override { return true; }
};

class ReactAgentEndToEnd : public graph_agent_test::GraphAgentFixture,
                           public ::testing::WithParamInterface<ModelPath> {
 protected:
  std::shared_ptr<LangGraphReactAgent> agent(
      rt::Value tools, ornil_agents::utils::langgraph::ToolOutputManagerPtr manager = nullptr) {
    ReactAgentOptions options{.name = "e2e", .instruction = "Use the tools."};
    options.tools = std::move(tools);
    options.tool_output_manager = std::move(manager);
    if (GetParam() == ModelPath::Invoker) {
      // The server's address follows the "@" in the model name, so the invoker built from this
      // string talks to the loopback server. The key travels separately, in the config below.
      options.model = "openai-compatible/fake-model@" + fake->base_url();
      // No retries: a mistake in the script fails at once.
      options.config =
          rt::Map{{"lm_credentials", "sk-test"}, {"lm_retry_config", rt::Map{{"max_retries", 0}}}};
    } else {
      // In the OpenAI protocol a streamed reply carries token usage only when it is asked for, and
      // the tests add up usage on this path too.
      options.model = std::make_shared<ornil_inference::ChatOpenAI>(ornil_inference::ChatOpenAISettings{
          .model = "fake-model", .base_url = fake->base_url(), .api_key = "sk-test", .stream_usage = true});
    }
    return make_agent<LangGraphReactAgent>(std::move(options));
  }
  rt::Map run(LangGraphReactAgent& agent, std::string query) {
    // Outputs are stored per thread, so a test that looks into the manager afterwards must ask for
    // this same "thread-1".
    rt::Value configurable = rt::Value::map({{"thread_id", "thread-1"}});
    return rt::run_blocking(agent.arun(std::move(query), {{"configurable", configurable}}));
  }
};

TEST_P(ReactAgentEndToEnd, TwoToolsOfATurnRunAtOnceAndTheirResultsAnswerTheirCalls) {
  // Each tool raises its own flag and then waits for the other's. Run one after the other, the
  // first would wait its five seconds in vain and report that it waited alone. The flags are
  // atomic because the two tools may be on different threads.
  std::atomic<bool> async_started = false, blocking_started = false;
  auto async_tool = lc::StructuredTool::from_function(
      "async_side", "waits for the other", no_arguments("async_side"),
      [&](rt::Map) -> rt::Awaitable<rt::Value> {
        async_started = true;
        const bool met = co_await wait_async(blocking_started);
        co_return rt::Value(met ? "async met blocking" : "async waited alone");
      });
  auto blocking_tool = lc::StructuredTool::from_function(
      "blocking_side", "waits for the other", no_arguments("blocking_side"), [&](const rt::Map&) {
        // The flag goes up before the wait; the other way round, both tools would wait until the
        // deadline.
        blocking_started = true;
        return rt::Value(wait_blocking(async_started) ? "blocking met async" : "blocking waited alone");
      });
  // Both calls sit in one reply, since only calls of the same turn are expected to run together.
  fake->push(calls({{"call_a", "async_side", "{}"}, {"call_b", "blocking_side", "{}"}}, {7, 3}));
  fake->push(says("Both met.", {11, 2}));

  auto react = agent(rt::Value::list({rt::Value(async_tool), rt::Value(blocking_tool)}));
  rt::Map result = run(*react, "meet");
  EXPECT_EQ(result.get("output"), rt::Value("Both met."));

  const std::vector<fakes::RecordedRequest> requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Keyed by call id, so the check is that each result answers its own call and not in which order
  // the results were sent.
  std::map<std::string, std::string> results;
  for (const SentMessage& m : sent(requests[1]))
    if (m.role == "tool") results[m.tool_call_id.str()] = m.content.str();
  EXPECT_EQ(results, (std::map<std::string, std::string>{{"call_a", "async met blocking"},
                                                         {"call_b", "blocking met async"}}));
  // Both turns count: 7 + 3 from the first and 11 + 2 from the second make 23.
  EXPECT_EQ(result.get("full_final_state").get("total_usage").get("total_tokens"), rt::Value(23));
}

TEST_P(ReactAgentEndToEnd, AToolsUsageAndItsArtifactJoinTheRunTheModelSeeingOnlyItsText) {
  auto chart = lc::StructuredTool::from_function("chart", "draws", no_arguments("chart"), [](const rt::Map&) {
    std::shared_ptr<lg::Command> command = ornil_agents::utils::create_artifact_command(
        "Chart drawn.", rt::Value("iVBORw0KGgo="), "chart.png", "a chart", "image/png");
    // The tool reports its own token use by adding an entry to the update of the command it
    // returns, next to the text and the artifact already there.
    command->update.as_map().set(
        "usage_metadata",
        rt::Value::map({{"input_tokens", 100}, {"output_tokens", 20}, {"total_tokens", 120}}));
    return rt::Value(command);
  });
  fake->push(calls({{"call_c", "chart", "{}"}}, {5, 1}));
  fake->push(says("Here is the chart.", {6, 2}));

  auto react = agent(rt::Value::list({rt::Value(chart)}));
  rt::Map result = run(*react, "draw");
  const rt::Value final_state = result.get("full_final_state");
  // The parts are 5 + 1 for the first turn, 6 + 2 for the second and the tool's own 120, so 134 in
  // all.
  EXPECT_EQ(final_state.get("total_usage").get("total_tokens"), rt::Value(6 + 8 + 120));
  ASSERT_EQ(final_state.get("artifacts").as_list().size(), 1u);
  EXPECT_EQ(final_state.get("artifacts").as_list()[0].get("name"), rt::Value("chart.png"));

  const std::vector<fakes::RecordedRequest> requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The search covers the whole raw body, so the image data may not reach the model in any message
  // or field, not just in the tool's result.
  EXPECT_EQ(requests[1].raw_body.find("iVBORw0KGgo="), std::string::npos);
  const std::vector<SentMessage> second = sent(requests[1]);
  EXPECT_EQ(second.back().role, "tool");
  EXPECT_EQ(second.back().content, rt::Value("Chart drawn."));
}

TEST_P(ReactAgentEndToEnd, ARaisingToolAndAnUnknownOneGiveResultTextsAndTheRunGoesOn) {
  // The lambda only throws, so its return type has to be written out; it would otherwise be
  // deduced as void.
  auto failing = lc::StructuredTool::from_function(
      "failing", "fails", no_arguments("failing"),
      [](const rt::Map&) -> rt::Value { throw rt::RuntimeError("disk on fire"); });
  // One reply asks for a tool that throws and for a name the agent does not have, so both kinds of
  // failure are met in the same turn.
  fake->push(calls({{"call_f", "failing", "{}"}, {"call_u", "unknown_tool", "{}"}}));
  fake->push(says("Sorry, both failed."));

  auto react = agent(rt::Value::list({rt::Value(failing)}));
  rt::Map result = run(*react, "try");
  EXPECT_EQ(result.get("output"), rt::Value("Sorry, both failed."));

  std::map<std::string, std::string> results;
  for (const SentMessage& m : sent(fake->requests().at(1)))
    if (m.role == "tool") results[m.tool_call_id.str()] = m.content.str();
  // Asserted before the lookups, because operator[] on a missing id would quietly insert an empty
  // text.
  ASSERT_EQ(results.size(), 2u);
  // Only the telling part is searched for, which leaves the wording around it free. The full text
  // is printed on failure.
  EXPECT_NE(results["call_f"].find("disk on fire"), std::string::npos) << results["call_f"];
  EXPECT_NE(results["call_u"].find("unknown_tool"), std::string::npos) << results["call_u"];
}

TEST_P(ReactAgentEndToEnd, AMarkedToolsOutputIsStoredAndALaterCallReferencesIt) {
  auto manager = std::make_shared<ornil_agents::utils::langgraph::ToolOutputManager>();
  // Made directly rather than by from_function, since the mark lives in the StoredTool subclass.
  auto report = std::make_shared<StoredTool>(
      "report", "makes rows", no_arguments("report"),
      lc::StructuredTool::SyncFunction(
          [](const rt::Map&, const lc::RunnableConfig&) { return rt::Value("rows: 1, 2, 3"); }));
  std::vector<std::string> received;
  lc::ToolSchema consume_schema =
      lc::ToolSchema::Builder("consume").field("data", lc::arg_string(), true).build();
  auto consume = lc::StructuredTool::from_function("consume", "reads rows", std::move(consume_schema),
                                                   [&](const rt::Map& args) {
                                                     // Records what the tool really gets, so the test can
                                                     // tell a resolved output from the bare reference
                                                     // text.
                                                     received.push_back(args.at("data").str());
                                                     return rt::Value("consumed");
                                                   });
  fake->push(calls({{"call_r", "report", "{}"}}));
  // The reference names the id of the earlier call, "call_r", under which the report's output was
  // stored. The model thus passes the rows on without repeating them.
  fake->push(calls({{"call_s", "consume", R"({"data": "$tool_output.call_r"})"}}));
  fake->push(says("Done."));

  auto react = agent(rt::Value::list({rt::Value(report), rt::Value(consume)}), manager);
  rt::Map result = run(*react, "report then consume");
  EXPECT_EQ(result.get("output"), rt::Value("Done."));
  // One entry, holding the full stored text: the reference was resolved before the tool ran, and
  // the tool ran once.
  EXPECT_EQ(received, (std::vector<std::string>{"rows: 1, 2, 3"}));
  ASSERT_TRUE(manager->get_output("call_r", "thread-1").has_value());

  // From the second turn on, the instruction lists the stored output.
  const std::vector<fakes::RecordedRequest> requests = fake->requests();
  ASSERT_EQ(requests.size(), 3u);
  // Nothing is stored yet when the first request goes out, so its instruction cannot mention the
  // call.
  EXPECT_EQ(sent(requests[0])[0].content.str().find("$tool_output.call_r"), std::string::npos);
  EXPECT_NE(sent(requests[1])[0].content.str().find("$tool_output.call_r"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReactAgentEndToEnd,
                         ::testing::Values(ModelPath::Invoker, ModelPath::ChatOpenAI),
                         [](const ::testing::TestParamInfo<ModelPath>& info) {
                           // The returned text becomes the end of each test's name, so a failure
                           // shows which path it came from. GoogleTest wants such names unique and
                           // without spaces.
                           return info.param == ModelPath::Invoker ? "Invoker" : "ChatOpenAI";
                         });

}  // namespace
