// Approvals decided by an operator in another process: requests go down a pipe to the child, its
// decisions come back on its output, read on the agent's loop while the gated calls wait.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async.hpp"
#include "runtime/os/line_input.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/node_peer.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;
using ornil::rt::DescriptorLineReader;
using ornil::rt::testing::owned;
using ornil::testing::NodePeer;
using ornil_agents::schema::ApprovalDecision;
using ornil_agents::schema::ApprovalDecisionType;

// Every listed tool gets its own hitl entry with the same time-out in seconds. A tool left out of
// the list has no entry, and the gate lets such a call through without asking, so each tool a test
// means to gate must be named here.
std::shared_ptr<TestGraphAgent> agent_gating(std::vector<std::string> tools, double timeout = 5) {
  rt::Map configs;
  for (const auto& tool : tools)
    configs.set(tool, rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", timeout}})}}));
  ReactAgentOptions options = graph_agent_test::named("operated");
  options.tool_configs = rt::Value(std::move(configs));
  return make_agent<TestGraphAgent>(options);
}

// Builds what the operator's process is told. The arguments go out solely as the preview, which is
// already redacted, and the request_id must come back with the answer, since it is the key under
// which the manager finds the request.
std::string request_line(const hitl::ApprovalRequest& request) {
  return rt::dump_json(rt::Value::map({{"request_id", request.request_id},
                                       {"tool_name", request.tool_name},
                                       {"arguments_preview", request.arguments_preview}}),
                       rt::JsonDumpOptions::wire());
}

// The call id is derived from the name, so call("pay", ...) has the id "call_pay" and two tools
// gated at the same time have distinct ids.
rt::Map call(std::string name, rt::Value args) {
  return rt::Map{{"name", name}, {"args", std::move(args)}, {"id", "call_" + name}};
}

rt::Value state() {
  return rt::Value::map(
      {{"messages", rt::Value::list({rt::Value(std::make_shared<ornil::lc::HumanMessage>("please"))})}});
}

class HitlEndToEnd : public ::testing::Test {
 protected:
  // Declared before the capture, so it is constructed first and destroyed last.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(HitlEndToEnd, TheNotifierSendsRequestsAndTheOperatorsLinesResolveThem) {
  // The child gets its decisions up front, keyed by tool name. It is created outside the loop's
  // run, so its output descriptor outlives the reader that borrows it inside.
  NodePeer operator_child({"tests/peers/hitl_operator.mjs", R"({"pay": "approved", "delete": "rejected"})"});
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = agent_gating({"pay", "delete"});
    agent->register_hitl_notifier(
        [&](const hitl::ApprovalRequestPtr& r) { operator_child.write_line(request_line(*r)); });
    // The same manager the agent's gate waits on. Resolving through it from this coroutine keeps
    // the decision on the agent's loop, which matters because the manager refuses a resolution
    // from another thread.
    const auto manager = agent->hitl_manager();
    // The operator's answers, read on this loop and handed to the manager as they come.
    std::map<std::string, std::string> saw;
    auto ex = co_await boost::asio::this_coro::executor;
    DescriptorLineReader answers(ex, operator_child.stdout_fd());
    // Started before the gated calls, so a reader is in place when the first answer arrives. It
    // reads two lines because two calls are gated below.
    auto resolver = rt::spawn(owned([&]() -> rt::Awaitable<void> {
      for (int i = 0; i < 2; ++i) {
        auto line = co_await answers.read_line();
        // End of output means the child is gone. The resolver just stops, and a call still
        // undecided then ends through its own time-out.
        if (!line) co_return;
        const rt::Value answer = rt::parse_json(*line);
        const std::string id = answer.get("request_id").as_text();
        // Answers are matched by id, not by order, because both calls are pending together. The
        // tool name is looked up before the request is resolved, while it is sure to be listed
        // still.
        for (const auto& r : manager->list_pending_requests())
          if (r->request_id == id) saw[r->tool_name] = answer.get("saw").as_text();
        manager->resolve_pending_request(id, answer.get("decision").as_text(),
                                         answer.get("operator_input").as_text());
      }
    }));
    const rt::Value pay_args = rt::Value::map({{"to", "bob"}, {"password", "hunter2"}});
    const rt::Value delete_args = rt::Value::map({{"path", "/tmp/x"}});
    // Both gates are spawned rather than awaited in turn, so two requests are open at once and
    // each decision has to find its own call.
    auto pay = rt::spawn(agent->_check_hitl_approval(call("pay", pay_args), "pay", state()));
    auto remove = rt::spawn(agent->_check_hitl_approval(call("delete", delete_args), "delete", state()));
    // The bound of 10 seconds is longer than the gate's 5, so a lost answer shows up as a
    // timeout_skip decision in the checks below instead of as a failure of this wait.
    const auto paid = co_await rt::wait_for(pay.wait(), 10);
    const auto removed = co_await rt::wait_for(remove.wait(), 10);
    // The resolver holds references to locals of this coroutine, so it has to end before they go
    // out of scope.
    co_await resolver.wait();
    EXPECT_EQ(paid->decision, ApprovalDecisionType::APPROVED);
    EXPECT_EQ(paid->operator_input, "operator says approved");
    EXPECT_EQ(removed->decision, ApprovalDecisionType::REJECTED);
    // What reached the other process was redacted.
    EXPECT_EQ(saw["pay"], "{\n  \"to\": \"bob\",\n  \"password\": \"***\"\n}");
    EXPECT_EQ(saw["delete"].find("/tmp/x") != std::string::npos, true);
    EXPECT_TRUE(manager->list_pending_requests().empty());
  }));
}

// A prompt handler that asks the operator itself and answers once the operator has.
class PipeHandler : public hitl::BasePromptHandler {
 public:
  // Both references are borrowed: the child and the reader must outlive every prompt made through
  // this handler.
  PipeHandler(NodePeer& child, DescriptorLineReader& answers) : child_(child), answers_(answers) {}
  // The time-out and the option list are ignored, so this handler sets no deadline of its own. It
  // takes the next line as the answer to its request without comparing ids, which holds up only
  // while one prompt runs at a time.
  rt::Awaitable<std::optional<ApprovalDecision>> prompt_for_decision(
      hitl::ApprovalRequestPtr request, double, std::optional<std::vector<std::string>>) override {
    child_.write_line(request_line(*request));
    auto line = co_await answers_.read_line();
    // A closed pipe must not pass for a decision. The exception makes the gate report that no
    // approval could be had.
    if (!line) throw rt::RuntimeError("the operator left");
    const rt::Value answer = rt::parse_json(*line);
    co_return ApprovalDecision(request->request_id,
                               rt::enum_from_value<ApprovalDecisionType>(answer.get("decision").as_text()),
                               answer.get("operator_input").as_text());
  }

 private:
  NodePeer& child_;
  DescriptorLineReader& answers_;
};

TEST_F(HitlEndToEnd, AHandlerOfOnesOwnAsksThroughThePipe) {
  // Four tools get a decision each; for "leave" the child quits, which closes its output and
  // drives the handler into its failure path.
  NodePeer operator_child(
      {"tests/peers/hitl_operator.mjs",
       R"({"pay": "approved", "delete": "rejected", "probe": "skipped", "slow": "timeout_skip",
                               "leave": "quit"})"});
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = agent_gating({"pay", "delete", "probe", "slow", "leave"});
    auto ex = co_await boost::asio::this_coro::executor;
    DescriptorLineReader answers(ex, operator_child.stdout_fd());
    // Replaces the manager the agent started with, so requests now go to the handler rather than
    // to a notifier and an outside resolver.
    agent->use_hitl_manager(
        hitl::ApprovalManager::create(std::make_shared<PipeHandler>(operator_child, answers)));
    struct Case {
      const char* tool;
      ApprovalDecisionType decision;
      const char* operator_input;
    };
    const std::vector<Case> cases = {Case{"pay", ApprovalDecisionType::APPROVED, "operator says approved"},
                                     Case{"delete", ApprovalDecisionType::REJECTED, "operator says rejected"},
                                     Case{"probe", ApprovalDecisionType::SKIPPED, "operator says skipped"},
                                     Case{"slow", ApprovalDecisionType::TIMEOUT_SKIP, "TIMEOUT"}};
    // One call at a time, because the handler takes whichever line comes next as its own answer.
    for (const Case& c : cases) {
      const auto decision =
          co_await agent->_check_hitl_approval(call(c.tool, rt::make_map()), c.tool, state());
      // A plain ASSERT_TRUE leaves with a return statement, which a coroutine may not contain,
      // hence the variant made for coroutines.
      CO_ASSERT_TRUE(decision);
      EXPECT_EQ(decision->decision, c.decision) << c.tool;
      EXPECT_EQ(decision->operator_input, c.operator_input) << c.tool;
    }
    // The operator goes away: the handler fails, and the call gets no approval.
    bool unavailable = false;
    // The failure has to come out as an exception: an empty result is what an ungated tool gives,
    // and the caller would go on to run the tool.
    try {
      co_await agent->_check_hitl_approval(call("leave", rt::make_map()), "leave", state());
    } catch (const hitl::ApprovalUnavailableError&) {
      unavailable = true;
    }
    EXPECT_TRUE(unavailable);
    // The failed request must be dropped as well, or it would stay listed with nobody left to
    // answer it.
    EXPECT_TRUE(agent->hitl_manager()->list_pending_requests().empty());
  }));
}

}  // namespace
