// Approvals at the agent's level: a ReAct agent on the OpenAI-compatible invoker against the
// scripted model server, whose turn calls a gated and an ungated tool (or two gated ones) at once.
// The pending request reaches the A2A event stream and an A2A client of the published agent as a
// tool result holding "hitl"; the test decides from outside, on the agent's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/a2a_executor_support.hpp"
#include "tests/agents/react_a2a_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace executor_test;
using ornil_agents::schema::A2AEvent;
using ornil_agents::schema::ApprovalDecision;
using ornil_agents::schema::ApprovalDecisionType;
namespace hitl = ornil_agents::agent::hitl;
using ornil::rt::testing::owned;
using T = A2AStreamEventType;

constexpr const char* kScript = R"({"rules": [
  {"contains": "refund", "after_tool": true, "reply": {"content": "Both were decided."}},
  {"after_tool": true, "reply": {"content": "All done."}},
  {"contains": "refund", "reply": {"tool_calls": [
    {"id": "call_pay", "name": "pay", "arguments": {"to": "bob"}},
    {"id": "call_refund", "name": "refund", "arguments": {"to": "ann"}}]}},
  {"reply": {"tool_calls": [
    {"id": "call_pay", "name": "pay", "arguments": {"to": "bob"}},
    {"id": "call_lookup", "name": "lookup", "arguments": {"q": "bob"}}]}}
]})";

// A tool that counts its runs and answers "<name>: <to or q>". It runs on a worker (a blocking
// tool's call goes to to_thread) while the test reads the count on the loop: the count is atomic.
lc::ToolPtr counting_tool(const std::string& name, const std::string& field, std::atomic<int>* runs) {
  lc::ToolSchema schema = lc::ToolSchema::Builder(name).field(field, lc::arg_string("who"), true).build();
  return lc::StructuredTool::from_function(name, "Does " + name + ".", std::move(schema),
                                           [name, field, runs](const rt::Map& args) {
                                             ++*runs;
                                             return rt::Value(name + ": " + args.at(field).as_text());
                                           });
}

class HitlEndToEndAgent : public ::testing::Test {
 protected:
  HitlEndToEndAgent() {
    fake->set_script(ornil::fakes::Script::from_value(rt::parse_json(kScript)));
    ornil_agents::agent::ReactAgentOptions options =
        executor_test::scripted_model_options("cashier", "Use the tools.", fake->base_url());
    options.tools = rt::Value::list({rt::Value(counting_tool("pay", "to", &pay_runs)),
                                     rt::Value(counting_tool("refund", "to", &refund_runs)),
                                     rt::Value(counting_tool("lookup", "q", &lookup_runs))});
    const rt::Value gated = rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 10}})}});
    options.tool_configs = rt::Value::map({{"pay", gated}, {"refund", gated}});
    // One tool at a time: a call waiting for its approval holds no turn to run, so the gates of one
    // model turn still wait together.
    options.max_concurrent_tool_calls = 1;
    agent = ornil_agents::agent::make_agent<ornil_agents::agent::LangGraphReactAgent>(std::move(options));
    agent->register_hitl_notifier(
        [this](const hitl::ApprovalRequestPtr& request) { told.push_back(request); });
  }

  // The content of the tool message answering `call_id` in the model's request after the tools ran.
  std::string tool_answer(const std::string& call_id) const {
    const std::vector<ornil::fakes::RecordedRequest> requests = fake->requests();
    if (requests.size() < 2) return "<no second model request>";
    for (const rt::Value& message : requests[1].body.get("messages").as_list())
      if (message.get("role") == rt::Value("tool") && message.get("tool_call_id") == rt::Value(call_id))
        return message.get("content").str();
    return "<no tool message>";
  }

  std::vector<std::string> decision_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : capture.messages())
      if (line == "HITL decision recorded") out.push_back(line);
    return out;
  }

  // Waits until `done` holds, at most 5 seconds.
  static rt::Awaitable<bool> eventually(std::function<bool()> done) {
    for (int i = 0; i < 5000 && !done(); ++i) co_await rt::sleep(0.001);
    co_return done();
  }

  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> fake;
  std::atomic<int> pay_runs{0}, refund_runs{0}, lookup_runs{0};
  std::vector<hitl::ApprovalRequestPtr> told;
  std::shared_ptr<ornil_agents::agent::LangGraphReactAgent> agent;
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

bool is_tool_result_of(const A2AEvent& record, const std::string& tool) {
  return record.get("event_type") == rt::to_value(T::TOOL_RESULT) && record.get("tool_info").is_map() &&
         record.get("tool_info").get("name") == rt::Value(tool);
}

TEST_F(HitlEndToEndAgent, TheStreamShowsThePendingCallAndTheDecisionFromOutsideDecidesIt) {
  struct Case {
    std::string decision;
    int pay_runs;
    bool request_id_kept;  // the final record's "hitl" names the request
  };
  for (const Case& c : {Case{"approved", 1, true}, Case{"rejected", 0, false}}) {
    SCOPED_TRACE(c.decision);
    pay_runs = 0;
    lookup_runs = 0;
    told.clear();
    fake->clear_requests();
    capture.handler().clear();
    std::vector<A2AEvent> pay_results;
    rt::run(owned([&]() -> rt::Awaitable<void> {
      rt::AsyncStream<A2AEvent> records = agent->arun_a2a_stream(
          "Please pay bob and look him up", {{"configurable", rt::Map{{"thread_id", c.decision}}}});
      while (std::optional<A2AEvent> record = co_await rt::wait_for(records.next(), 10)) {
        if (!is_tool_result_of(*record, "pay")) continue;
        pay_results.push_back(*record);
        if (record->get("metadata").get("hitl").get("decision") != rt::Value("pending")) continue;
        // The gated call waits; the ungated one of the same turn runs meanwhile.
        CO_ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(co_await eventually([&] { return lookup_runs == 1; }));
        EXPECT_EQ(pay_runs.load(), 0);
        EXPECT_EQ(fake->requests().size(), 1u);
        agent->hitl_manager()->resolve_pending_request(told[0]->request_id, c.decision);
      }
    }));
    ASSERT_EQ(told.size(), 1u);
    const std::string id = told[0]->request_id;
    ASSERT_EQ(pay_results.size(), 2u);
    // First the pending announcement, with the request's id and no arguments.
    const std::string pending = hitl::ApprovalManager::get_decision_message(
        ApprovalDecision(id, ApprovalDecisionType::PENDING, "PENDING"));
    EXPECT_EQ(pay_results[0].get("content"), rt::Value(pending));
    EXPECT_EQ(pay_results[0].get("tool_info").get("args"), rt::make_map());
    EXPECT_EQ(pay_results[0].get("metadata").get("hitl"),
              rt::Value::map({{"required", true}, {"decision", "pending"}, {"request_id", id}}));
    // Then the call as decided.
    EXPECT_EQ(pay_results[1].get("metadata").get("hitl"),
              rt::Value::map({{"required", true},
                              {"decision", c.decision},
                              {"request_id", c.request_id_kept ? rt::Value(id) : rt::Value()}}));
    EXPECT_EQ(pay_runs.load(), c.pay_runs);
    EXPECT_EQ(lookup_runs.load(), 1);
    const std::string expected_answer = c.decision == "approved"
                                            ? std::string("pay: bob")
                                            : hitl::ApprovalManager::get_decision_message(
                                                  ApprovalDecision(id, ApprovalDecisionType::REJECTED, ""));
    EXPECT_EQ(tool_answer("call_pay"), expected_answer);
    EXPECT_EQ(tool_answer("call_lookup"), "lookup: bob");
    EXPECT_EQ(decision_lines().size(), 1u);
    EXPECT_TRUE(agent->hitl_manager()->list_pending_requests().empty());
  }
}

TEST_F(HitlEndToEndAgent, TwoGatedCallsOfOneTurnDecidedInTheOppositeOrder) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    rt::Task<rt::Map> run = rt::spawn(agent->arun("Please pay bob and refund ann", {}));
    // Both gates wait at once: the second call is not held up behind the first.
    CO_ASSERT_TRUE(co_await eventually([&] { return told.size() == 2; }));
    EXPECT_EQ(agent->hitl_manager()->list_pending_requests().size(), 2u);
    auto request_of = [&](const std::string& tool) {
      for (const auto& request : told)
        if (request->tool_name == tool) return request->request_id;
      return std::string();
    };
    const std::string pay_id = request_of("pay"), refund_id = request_of("refund");
    // The later call is decided first, and only its call runs.
    agent->hitl_manager()->resolve_pending_request(refund_id, "approved");
    EXPECT_TRUE(co_await eventually([&] { return refund_runs == 1; }));
    EXPECT_FALSE(run.done());
    EXPECT_EQ(pay_runs.load(), 0);
    agent->hitl_manager()->resolve_pending_request(pay_id, "rejected");
    const rt::Map result = co_await rt::wait_for(run.wait(), 10);
    EXPECT_EQ(result.get("output"), rt::Value("Both were decided."));
    EXPECT_EQ(pay_runs.load(), 0);
    EXPECT_EQ(refund_runs.load(), 1);
    EXPECT_EQ(tool_answer("call_refund"), "refund: ann");
    EXPECT_EQ(tool_answer("call_pay"), hitl::ApprovalManager::get_decision_message(
                                           ApprovalDecision(pay_id, ApprovalDecisionType::REJECTED, "")));
    EXPECT_EQ(decision_lines().size(), 2u);
  }));
}

TEST_F(HitlEndToEndAgent, AnA2AClientSeesThePendingCallAndTheTaskCompletesOnceDecided) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    PublishedAgent published(agent);
    rt::AsyncStream<pa::SendStreamingMessageResponse> replies = published.client.send_message_streaming(
        send_params(std::vector<std::string>(1, "Please pay bob and look him up")));
    std::vector<pa::Event> events;
    bool saw_pending = false;
    while (std::optional<pa::SendStreamingMessageResponse> reply =
               co_await rt::wait_for(replies.next(), 10)) {
      const pa::Event& event = std::get<pa::Event>(*reply);
      events.push_back(event);
      const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event);
      // Later updates still carry the entry (the run's metadata accumulates): the first one counts.
      if (saw_pending || !status || !status->metadata) continue;
      const rt::Value approval = status->metadata->get("hitl");
      if (!approval.is_map() || approval.get("decision") != rt::Value("pending")) continue;
      // The call waits while the client looks at it; the id is the one the notifier was given.
      saw_pending = true;
      CO_ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(approval.get("request_id"), rt::Value(told[0]->request_id));
      EXPECT_EQ(pay_runs.load(), 0);
      agent->hitl_manager()->resolve_pending_request(told[0]->request_id, "approved");
    }
    EXPECT_TRUE(saw_pending) << events.size() << " events";
    EXPECT_EQ(finals(events), 1);
    CO_ASSERT_FALSE(events.empty());
    EXPECT_EQ(summary(events.back()), "status completed final: Task completed successfully.");
    EXPECT_EQ(pay_runs.load(), 1);
    EXPECT_EQ(tool_answer("call_pay"), "pay: bob");
    co_await published.http.stop(std::chrono::milliseconds(100));
  }));
}

}  // namespace
