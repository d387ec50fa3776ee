// One tool call: the approval gate in front of it, the tags its first tool message carries
// (approval, usage) and the id a call without one is answered under.
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl/manager.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/agents/react_tool_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using namespace ornil_agents::agent;
using namespace react_tool_test;
using graph_agent_test::TestGraphAgent;
using ornil_agents::schema::ApprovalDecision;
using ornil_agents::schema::ApprovalDecisionType;
using ornil_agents::schema::ToolCallResult;
using rt::testing::owned;

// An agent whose approval gate answers as the test scripts it.
class GatedAgent : public TestGraphAgent {
 public:
  using TestGraphAgent::TestGraphAgent;
  // Left empty, it stands for a gate that returns no decision.
  std::optional<ApprovalDecision> answer;
  // Checked before the answer, so a failing gate throws even when an answer is set.
  bool gate_fails = false;
  int asked = 0;

  rt::Awaitable<std::optional<ApprovalDecision>> _check_hitl_approval(rt::Map, std::string,
                                                                      rt::Value) override {
    // Counted before the throw, so failed checks are included.
    ++asked;
    // Thrown inside a coroutine body, so the error reaches the agent through the awaitable, as
    // that of a real asynchronous check would.
    if (gate_fails) throw rt::ConnectionError("approval service down");
    co_return answer;
  }
};

class ReactAgentToolCall : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  // Counts executions of the lookup tool across the whole test; it is not reset between the rounds
  // of a loop. The tool's lambda updates it through the fixture, so the tool must not be run after
  // the fixture is gone.
  int runs = 0;
  // A legacy output: one tool message with response metadata {"k": 1}, and the tool's usage.
  lc::ToolPtr lookup = blocking_tool("lookup", [this](const rt::Map&, const lc::RunnableConfig&) {
    ++runs;
    return rt::Value::map(
        {{"result", "found"}, {"metadata", rt::Value::map({{"k", 1}})}, {"usage_metadata", usage(2, 3)}});
  });

  // With the default null configuration no tool has an approval setting.
  static std::shared_ptr<GatedAgent> agent_with(rt::Value tool_configs = {}) {
    ReactAgentOptions options = graph_agent_test::named("gated");
    options.tool_configs = std::move(tool_configs);
    return make_agent<GatedAgent>(std::move(options));
  }
  ToolCallResult run_call(GatedAgent& agent, rt::Map tool_call, lc::ToolPtr tool = nullptr) {
    if (!tool) tool = lookup;
    // The map is keyed by the tool's own name, so a test that passes another tool must use that
    // same name in its call.
    rt::Map tool_map{{tool->name, rt::Value(tool)}};
    // Each call gets a fresh context with empty state and no pending artifacts, so nothing carries
    // over between the calls of one test.
    auto context = std::make_shared<ToolCallContext>(ToolCallContext{
        .config = thread_config("t1"), .state = rt::make_map(), .pending_artifacts = rt::make_list()});
    // Capturing by reference is sound because rt::run blocks until the call has finished.
    return rt::run(owned([&]() -> rt::Awaitable<ToolCallResult> {
      co_return co_await agent._run_single_tool_call(tool_map, tool_call, context);
    }));
  }
  static rt::Map lookup_call() { return rt::Map{{"id", "c1"}, {"name", "lookup"}, {"args", rt::make_map()}}; }
  // Gives null when the first message is not a tool message.
  static std::shared_ptr<lc::ToolMessage> first_tool_message(const ToolCallResult& result) {
    return std::dynamic_pointer_cast<lc::ToolMessage>(result.messages.at(0));
  }
};

TEST_F(ReactAgentToolCall, NoApprovalNeededRunsTheToolUntagged) {
  auto agent = agent_with();
  const ToolCallResult result = run_call(*agent, lookup_call());
  EXPECT_EQ(agent->asked, 1);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(result.messages.size(), 1u);
  // Exact equality also shows that no "hitl" key was added: a call that got no decision is not
  // tagged. The tool's own "k" is kept and its usage is added beside it.
  EXPECT_EQ(first_tool_message(result)->response_metadata,
            (rt::Map{{"k", 1}, {"usage_metadata", usage(2, 3)}}));
  // The usage is reported a second time on the result itself, apart from the copy on the message.
  EXPECT_EQ(result.step_usage, lc::UsageMetadata::from_value(usage(2, 3)));
}

TEST_F(ReactAgentToolCall, ABlockingDecisionReturnsTheBlockedResultAndTheToolNeverRuns) {
  // Each of these decisions must stop the call, whether it is a refusal, a skip, a time-out or a
  // request still open. Since the run counter is shared by the rounds, one execution in any round
  // would fail it and the later ones.
  for (ApprovalDecisionType kind : {ApprovalDecisionType::REJECTED, ApprovalDecisionType::SKIPPED,
                                    ApprovalDecisionType::TIMEOUT_SKIP, ApprovalDecisionType::PENDING}) {
    auto agent = agent_with();
    agent->answer = ApprovalDecision("req-1", kind, "");
    const ToolCallResult result = run_call(*agent, lookup_call());
    // The expected result comes from the agent's own builder, so this test ties the gate to that
    // builder and not to particular wording.
    const ToolCallResult blocked = agent->_create_hitl_blocking_result(lookup_call(), *agent->answer);
    EXPECT_EQ(runs, 0) << rt::to_value(kind).str();
    ASSERT_EQ(result.messages.size(), 1u);
    auto message = first_tool_message(result);
    auto expected = first_tool_message(blocked);
    EXPECT_EQ(message->text(), expected->text());
    // Compared with the literal id, because an id that was wrong in both results would pass a
    // comparison between them.
    EXPECT_EQ(message->tool_call_id, "c1");
    EXPECT_EQ(message->name, expected->name);
    EXPECT_EQ(message->response_metadata, expected->response_metadata);
    // A blocked call hands on nothing but its message: no artifacts, metadata changes, references
    // or usage.
    EXPECT_TRUE(result.artifacts.empty() && result.metadata_delta.empty() && result.references.empty());
    EXPECT_FALSE(result.step_usage.has_value());
  }
}

TEST_F(ReactAgentToolCall, AnApprovedCallCarriesTheDecisionBesideItsOwnMetadataAndUsage) {
  auto agent = agent_with();
  agent->answer = ApprovalDecision("req-7", ApprovalDecisionType::APPROVED, "ok");
  const ToolCallResult result = run_call(*agent, lookup_call());
  EXPECT_EQ(runs, 1);
  const rt::Map& metadata = first_tool_message(result)->response_metadata;
  // The order shows the steps: the tool's own metadata comes first, then the approval tag, and the
  // usage last.
  EXPECT_EQ(metadata.keys(), (std::vector<std::string>{"k", "hitl", "usage_metadata"}));
  EXPECT_EQ(metadata.at("hitl"),
            rt::Value::map({{"required", true}, {"decision", "approved"}, {"request_id", "req-7"}}));
  // Key order is checked separately, so that the mapping comparison above need not be relied on
  // for it.
  EXPECT_EQ(metadata.at("hitl").as_map().keys(),
            (std::vector<std::string>{"required", "decision", "request_id"}));
}

// A gate error is tolerated here only because the agent has no approval setting for the tool; the
// next test covers a tool that has one.
TEST_F(ReactAgentToolCall, AFailingGateLetsAToolWithoutApprovalSettingRun) {
  auto agent = agent_with();
  agent->gate_fails = true;
  const ToolCallResult result = run_call(*agent, lookup_call());
  EXPECT_EQ(runs, 1);
  // The gate gave no decision, so there is nothing to tag the message with.
  EXPECT_FALSE(first_tool_message(result)->response_metadata.contains("hitl"));
  const std::vector<std::string> warnings = capture.messages(rt::logging::WARNING);
  ASSERT_FALSE(warnings.empty());  // the legacy output's deprecation warning comes after it
  EXPECT_EQ(warnings[0],
            "HITL approval check failed for tool 'lookup' (error: ConnectionError: approval service down). "
            "Proceeding with tool execution.");
}

// A tool the agent says needs approval never runs without a decision: not when the gate fails,
// not when no decision can be had.
TEST_F(ReactAgentToolCall, AToolNeedingApprovalDoesNotRunWithoutADecision) {
  // In the first round the gate throws. In the second it returns without a decision, because the
  // answer is never set.
  for (bool gate_fails : {true, false}) {
    // This entry is what marks the tool as needing approval; the agent in the previous test had
    // none.
    auto agent = agent_with(rt::Value::map({{"lookup", rt::Value::map({{"timeout_seconds", 5}})}}));
    agent->gate_fails = gate_fails;
    // Cleared in each round so that the count of one error below applies to this round alone.
    capture.handler().clear();
    const ToolCallResult result = run_call(*agent, lookup_call());
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(result.messages.size(), 1u);
    auto message = first_tool_message(result);
    EXPECT_EQ(message->text(), "Tool 'lookup' was not run: approval could not be obtained.");
    EXPECT_EQ(message->tool_call_id, "c1");
    // The missing decision is reported as "skipped", so the message has the same tag a real
    // decision would leave.
    EXPECT_EQ(message->response_metadata.at("hitl").get("decision"), rt::Value("skipped"));
    const std::vector<std::string> errors = capture.messages(rt::logging::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'lookup'"), std::string::npos);
    if (gate_fails) {
      EXPECT_NE(errors[0].find("ConnectionError"), std::string::npos);
    }
    // The error's type may be logged but its message must not be, unlike the warning for a tool
    // without an approval setting, which includes both.
    EXPECT_EQ(errors[0].find("approval service down"), std::string::npos);
  }
}

TEST_F(ReactAgentToolCall, UsageGoesOnTheMessageOnlyWhenItIsTheOnlyOne) {
  auto agent = agent_with();
  // Returns a command holding two tool messages for one call id, together with a single usage
  // record.
  auto pair = blocking_tool("pair", [](const rt::Map&, const lc::RunnableConfig&) {
    return command(rt::Value::map(
        {{"messages", rt::Value::list({rt::Value(std::make_shared<lc::ToolMessage>("a", "c1")),
                                       rt::Value(std::make_shared<lc::ToolMessage>("b", "c1"))})},
         {"usage_metadata", usage(4, 1)}}));
  });
  const ToolCallResult result =
      run_call(*agent, rt::Map{{"id", "c1"}, {"name", "pair"}, {"args", rt::make_map()}}, pair);
  ASSERT_EQ(result.messages.size(), 2u);
  // The usage belongs to the call as a whole, so with two messages neither carries it; the
  // result's step usage still does.
  for (const lc::MessagePtr& message : result.messages)
    EXPECT_FALSE(message->response_metadata.contains("usage_metadata"));
  EXPECT_EQ(result.step_usage, lc::UsageMetadata::from_value(usage(4, 1)));

  std::vector<lc::MessagePtr> none;
  // An empty list has to be accepted without failing.
  LangGraphReactAgent::_add_usage_metadata_to_tool_message(none, usage(1, 1));
  std::vector<lc::MessagePtr> one{std::make_shared<lc::ToolMessage>("x", "c1")};
  LangGraphReactAgent::_add_usage_metadata_to_tool_message(one, rt::make_map());  // an empty usage counts
  EXPECT_EQ(one[0]->response_metadata, (rt::Map{{"usage_metadata", rt::make_map()}}));
}

TEST_F(ReactAgentToolCall, ACallWithoutAnIdIsAnsweredUnderANewOne) {
  auto agent = agent_with();
  // Three ways to have no id: the key is absent, its value is null, or it is an empty string.
  for (const std::optional<rt::Value>& id :
       {std::optional<rt::Value>(), std::optional<rt::Value>(rt::Value()),
        std::optional<rt::Value>(rt::Value(""))}) {
    rt::Map tool_call{{"name", "lookup"}, {"args", rt::make_map()}};
    // The unset optional leaves the key out altogether, which differs from storing a null.
    if (id) tool_call.set("id", *id);
    const ToolCallResult result = run_call(*agent, tool_call);
    const std::string answered = first_tool_message(result)->tool_call_id;
    // regex_match needs the whole string to fit: the prefix and exactly eight lowercase hex
    // digits, as in "tool_call_0f3a9c1e".
    EXPECT_TRUE(std::regex_match(answered, std::regex("tool_call_[0-9a-f]{8}"))) << answered;
  }
}

}  // namespace
