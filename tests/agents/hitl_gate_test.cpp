// The approval gate of one tool call, on a real agent and its manager: the pending path with
// decisions from outside, handlers that answer at once or fail, the approval context, the pending
// announcement on the custom stream and the decision log line.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/utils/log_formatters.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;
using hitl::ApprovalUnavailableError;
using ornil::rt::testing::owned;
using ornil_agents::schema::ApprovalDecision;
using ornil_agents::schema::ApprovalDecisionType;

// Only "pay" is gated. The default of 5 seconds leaves room for tests that decide from outside,
// while the time-out test passes 0.05 to reach the deadline quickly.
std::shared_ptr<TestGraphAgent> gated_agent(double timeout = 5) {
  ReactAgentOptions options = graph_agent_test::named("gatekeeper");
  options.tool_configs =
      rt::Value::map({{"pay", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", timeout}})}})}});
  return make_agent<TestGraphAgent>(options);
}

// The token argument is there so that tests can see it masked in the preview and left out of the
// announcement.
rt::Map pay_call() {
  return rt::Map{
      {"name", "pay"}, {"args", rt::Value::map({{"to", "bob"}, {"token", "t-1"}})}, {"id", "call_1"}};
}

// A null thread_id leaves the key out of the state, while an empty string is stored. The context
// test needs both forms to tell a missing thread from an empty one.
rt::Value state_of(std::vector<lc::MessagePtr> messages, rt::Value thread_id = {}) {
  rt::List list;
  for (auto& m : messages) list.push_back(rt::Value(m));
  rt::Value state = rt::Value::map({{"messages", rt::Value(std::move(list))}});
  if (!thread_id.is_null()) state.as_map().set("thread_id", thread_id);
  return state;
}

rt::Value ask(std::string text) { return state_of({std::make_shared<lc::HumanMessage>(std::move(text))}); }

// A handler that answers at once with a scripted decision, or fails, or gives none.
class ScriptedHandler : public hitl::BasePromptHandler {
 public:
  // Left unset, the handler returns no decision at all, which differs from returning a rejection.
  std::optional<ApprovalDecisionType> answer;
  std::string operator_input;
  bool fail = false;
  // Keeps the handler's own decision so that a test can compare it with the one the manager
  // recorded.
  std::optional<ApprovalDecision> given;
  rt::Awaitable<std::optional<ApprovalDecision>> prompt_for_decision(
      hitl::ApprovalRequestPtr request, double, std::optional<std::vector<std::string>>) override {
    // Checked before the answer, so a failing handler fails whatever answer is set. As this is a
    // coroutine, the exception surfaces where the prompt is awaited.
    if (fail) throw rt::ValueError("console gone");
    if (!answer) co_return std::nullopt;
    // Built without a latency. A latency found in the gate's result must therefore have come from
    // the manager.
    given = ApprovalDecision(request->request_id, *answer, operator_input);
    co_return given;
  }
};

class HitlGate : public ::testing::Test {
 protected:
  // Returns copies of the matching records, so the result stays valid after the capture is cleared
  // for the next round.
  std::vector<ornil::rt::logging::LogRecord> decision_lines() {
    std::vector<ornil::rt::logging::LogRecord> lines;
    for (const auto& r : capture.handler().records())
      if (r.get_message() == "HITL decision recorded") lines.push_back(r);
    return lines;
  }
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// An empty result means "no approval needed, go on". The test also checks that such a call leaves
// neither a request nor a decision line behind.
TEST_F(HitlGate, AToolWithoutASettingPassesUntouched) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    rt::Map search_call{{"name", "search"}, {"args", rt::make_map()}, {"id", "c"}};
    auto decision = co_await agent->_check_hitl_approval(search_call, "search", ask("hi"));
    EXPECT_EQ(decision, std::nullopt);
    EXPECT_TRUE(agent->hitl_manager()->list_pending_requests().empty());
    EXPECT_TRUE(decision_lines().empty());
  }));
}

TEST_F(HitlGate, PendingCallsWaitForADecisionFromOutside) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    // Shared pointers keep the requests usable after the manager has dropped them; the id is
    // compared once more when the gate has finished.
    std::vector<hitl::ApprovalRequestPtr> told;
    agent->register_hitl_notifier([&](const hitl::ApprovalRequestPtr& r) { told.push_back(r); });
    const auto manager = agent->hitl_manager();
    struct Case {
      const char* decision;
      ApprovalDecisionType type;
    };
    const std::vector<Case> cases = {Case{"approved", ApprovalDecisionType::APPROVED},
                                     Case{"rejected", ApprovalDecisionType::REJECTED},
                                     Case{"skipped", ApprovalDecisionType::SKIPPED}};
    // One agent and one manager serve all three rounds, so anything a round left behind would show
    // in the next or in the final checks.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.decision);
      told.clear();
      capture.handler().clear();
      // Spawned, because awaiting the gate here would block the very coroutine that has to give
      // the decision.
      auto gate = rt::spawn(agent->_check_hitl_approval(pay_call(), "pay", ask("Pay Bob 5 EUR")));
      while (told.empty()) co_await rt::sleep(0.001);
      // The notifier has run but nothing has been decided, so the gate must still be waiting.
      EXPECT_FALSE(gate.done());
      EXPECT_EQ(told[0]->tool_name, "pay");
      EXPECT_EQ(told[0]->context, (rt::Map{{"last_user_message", "Pay Bob 5 EUR"}}));
      // The call carried the token "t-1", and whoever is notified must see it masked.
      EXPECT_NE(told[0]->arguments_preview.find("\"token\": \"***\""), std::string::npos);
      // Wakes the gate through the manager. No operator text is passed, so the manager falls back
      // on its default for it.
      manager->resolve_pending_request(told[0]->request_id, c.decision);
      const auto decision = co_await gate.wait();
      CO_ASSERT_TRUE(decision);
      EXPECT_EQ(decision->decision, c.type);
      EXPECT_EQ(decision->request_id, told[0]->request_id);
      EXPECT_TRUE(decision->latency_ms.has_value());
      const auto lines = decision_lines();
      // The resolving side and the waiting side both take part in a decision, yet it must be
      // logged once.
      CO_ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].extra.get("decision"), rt::Value(c.decision));
    }
    EXPECT_TRUE(manager->list_pending_requests().empty());
    // An entry left here would belong to a gate that has already finished.
    EXPECT_TRUE(manager->_waiters.empty());
  }));
}

TEST_F(HitlGate, TheDecisionLineCarriesTheLogEntry) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    // The decision is given from inside the notification, so no second task is needed and the gate
    // can be awaited directly. The agent is captured by reference: a copied shared pointer inside
    // a notifier that the agent keeps would hold the agent alive.
    agent->register_hitl_notifier([&](const hitl::ApprovalRequestPtr& r) {
      agent->hitl_manager()->resolve_pending_request(r->request_id, "approved");
    });
    const auto decision = co_await agent->_check_hitl_approval(pay_call(), "pay", ask("go"));
    const auto lines = decision_lines();
    CO_ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].levelno, rt::logging::INFO);
    EXPECT_EQ(lines[0].name, "ornil_agents.agent.hitl.langgraph_hitl_mixin");
    // Collected in iteration order, so the comparison covers the order of the keys as well as
    // their presence.
    std::vector<std::string> keys;
    for (const auto& [key, value] : lines[0].extra) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "tool_name", "decision", "event", "agent_id",
                                              "thread_id", "additional_context", "timestamp"}));
    EXPECT_EQ(lines[0].extra.get("request_id"), rt::Value(decision->request_id));
    EXPECT_EQ(lines[0].extra.get("tool_name"), rt::Value("pay"));
    EXPECT_EQ(lines[0].extra.get("event"), rt::Value("hitl_decision"));
    EXPECT_EQ(lines[0].extra.get("agent_id"), rt::Value("gatekeeper"));
    EXPECT_TRUE(lines[0].extra.get("thread_id").is_null());  // the ReAct state has no thread
    EXPECT_TRUE(lines[0].extra.get("additional_context").is_null());
    const std::string timestamp = lines[0].extra.get("timestamp").as_text();
    // The fraction is optional but, when present, has six digits: both "2024-01-02 03:04:05" and
    // "2024-01-02 03:04:05.000123" match.
    EXPECT_TRUE(std::regex_match(timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)")))
        << timestamp;
    // In the JSON line the entry's timestamp replaces the line's own, in its place.
    auto record = lines[0];
    const rt::Value json = rt::parse_json(ornil_agents::utils::StandardizedFormatter(false).format(record));
    std::vector<std::string> json_keys;
    for (const auto& [key, value] : json.as_map()) json_keys.push_back(key);
    // In the record the timestamp is the last of eight extra keys, while here it is second, right
    // after the level. The other seven follow the message in their old order.
    EXPECT_EQ(json_keys,
              (std::vector<std::string>{"level", "timestamp", "message", "request_id", "tool_name",
                                        "decision", "event", "agent_id", "thread_id", "additional_context"}));
    EXPECT_EQ(json.get("timestamp"), rt::Value(timestamp));
    EXPECT_EQ(json.get("decision"), rt::Value("approved"));
    // A null entry is written out as null rather than dropped, so readers of the log can count on
    // the key.
    EXPECT_TRUE(json.get("thread_id").is_null());
  }));
}

TEST_F(HitlGate, NoDecisionInTimeSkipsTheCall) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent(0.05);
    // Taken before the gate starts, so the measured span includes the whole wait and the lower
    // bound of 50 ms holds for a time-out of 0.05 seconds.
    const auto started = std::chrono::steady_clock::now();
    const auto decision = co_await agent->_check_hitl_approval(pay_call(), "pay", ask("go"));
    // Only a lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    CO_ASSERT_TRUE(decision);
    EXPECT_EQ(decision->decision, ApprovalDecisionType::TIMEOUT_SKIP);
    EXPECT_EQ(decision->operator_input, "TIMEOUT");
    // The latency is counted from the creation of the request, so it too covers the full wait.
    EXPECT_GE(*decision->latency_ms, 50);
    EXPECT_EQ(decision_lines().size(), 1u);
    // A decision that comes after the time-out finds no request and is refused with a key error,
    // so it cannot overturn the recorded skip.
    EXPECT_THROW(agent->hitl_manager()->resolve_pending_request(decision->request_id, "approved"),
                 rt::KeyError);
  }));
}

TEST_F(HitlGate, AnAnswerGivenAtOnceIsRecordedByTheManager) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    auto handler = std::make_shared<ScriptedHandler>();
    agent->use_hitl_manager(hitl::ApprovalManager::create(handler));
    struct Case {
      ApprovalDecisionType answer;
      std::string input;
      std::string recorded_input;
    };
    // The last two rows are a pair: a time-out without operator text is recorded as "TIMEOUT", but
    // text the handler did give, "late", is kept. An approval with empty text stays empty, so the
    // filling-in applies to time-outs.
    const std::vector<Case> cases = {Case{ApprovalDecisionType::APPROVED, "", ""},
                                     Case{ApprovalDecisionType::REJECTED, "no", "no"},
                                     Case{ApprovalDecisionType::TIMEOUT_SKIP, "", "TIMEOUT"},
                                     Case{ApprovalDecisionType::TIMEOUT_SKIP, "late", "late"}};
    for (const Case& c : cases) {
      capture.handler().clear();
      // The manager shares this handler, so changing its fields between rounds scripts the next
      // answer without building a new manager.
      handler->answer = c.answer;
      handler->operator_input = c.input;
      const auto decision = co_await agent->_check_hitl_approval(pay_call(), "pay", ask("go"));
      CO_ASSERT_TRUE(decision);
      EXPECT_EQ(decision->decision, c.answer);
      EXPECT_EQ(decision->operator_input, c.recorded_input);
      EXPECT_TRUE(decision->latency_ms.has_value());  // the manager's record, not the handler's
      EXPECT_FALSE(handler->given->latency_ms.has_value());
      // A decision given at once is logged just like one that came from outside: one line for each
      // call.
      EXPECT_EQ(decision_lines().size(), 1u);
    }
    EXPECT_TRUE(agent->hitl_manager()->list_pending_requests().empty());
  }));
}

// Two ways of getting no decision, a handler that throws and one that returns nothing, must both
// end in ApprovalUnavailableError, so that neither can be taken for permission to run the tool.
TEST_F(HitlGate, NoDecisionToBeHadMeansTheCallDoesNotRun) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    auto handler = std::make_shared<ScriptedHandler>();
    const auto manager = hitl::ApprovalManager::create(handler);
    agent->use_hitl_manager(manager);

    handler->fail = true;
    // Kept beyond the catch block so that the type name and the cause can be checked afterwards.
    std::exception_ptr failure;
    try {
      co_await agent->_check_hitl_approval(pay_call(), "pay", ask("go"));
    } catch (const ApprovalUnavailableError&) {
      failure = std::current_exception();
    }
    CO_ASSERT_TRUE(failure);
    EXPECT_EQ(rt::error_type_name(failure), "ApprovalUnavailableError");
    try {
      std::rethrow_exception(failure);
    } catch (const ApprovalUnavailableError& error) {
      // The gate wraps the handler's exception and keeps it as the cause, so the original reason
      // is not lost.
      EXPECT_EQ(rt::error_text(error.cause()), "console gone");
    }
    std::vector<ornil::rt::logging::LogRecord> warnings;
    for (const auto& r : capture.handler().records())
      if (r.levelno == rt::logging::WARNING) warnings.push_back(r);
    CO_ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].get_message(), "HITL approval check failed, tool not run");
    EXPECT_EQ(warnings[0].extra.get("tool_name"), rt::Value("pay"));
    // The log names the cause, text and type, not the wrapping error, which is what someone
    // reading the log needs to find the failing handler.
    EXPECT_EQ(warnings[0].extra.get("error"), rt::Value("console gone"));
    EXPECT_EQ(warnings[0].extra.get("error_type"), rt::Value("ValueError"));
    // The request had been registered before the handler was asked, so the failure path has to
    // remove it.
    EXPECT_TRUE(manager->list_pending_requests().empty());

    // The same manager goes on after the failure, which shows that one failed prompt does not
    // spoil the next.
    handler->fail = false;
    handler->answer.reset();  // a handler that gives no decision
    bool unavailable = false;
    try {
      co_await agent->_check_hitl_approval(pay_call(), "pay", ask("go"));
    } catch (const ApprovalUnavailableError&) {
      unavailable = true;
    }
    // Nothing from the handler must not become nothing from the gate: an empty gate result stands
    // for a tool that needs no approval.
    EXPECT_TRUE(unavailable);
    EXPECT_TRUE(manager->list_pending_requests().empty());
    // The capture was not cleared in between, so this covers both attempts: without a decision
    // there is no decision line.
    EXPECT_TRUE(decision_lines().empty());
  }));
}

TEST_F(HitlGate, ACancelledGateLeavesNoRequestBehind) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    const auto manager = agent->hitl_manager();
    // Runs as a task of its own so that it can be cancelled while it waits for the decision.
    auto gate = rt::spawn(agent->_check_hitl_approval(pay_call(), "pay", ask("go")));
    while (manager->_waiters.empty()) co_await rt::sleep(0.001);
    // Read before the cancellation, because afterwards the request is no longer listed and its id
    // could not be had.
    const std::string id = manager->list_pending_requests().at(0)->request_id;
    gate.cancel();
    // The cancellation must reach whoever awaits the gate; turning it into a decision or an empty
    // result would hide it.
    EXPECT_THROW(co_await gate.wait(), rt::CancelledError);
    EXPECT_TRUE(manager->list_pending_requests().empty());
    EXPECT_TRUE(manager->_waiters.empty());
    // An operator who answers after the cancellation gets the same key error as for an unknown
    // request.
    EXPECT_THROW(manager->resolve_pending_request(id, "approved"), rt::KeyError);
    EXPECT_TRUE(decision_lines().empty());
  }));
}

TEST_F(HitlGate, TheContextHoldsTheNewestHumanMessageAndTheThread) {
  auto agent = gated_agent();
  // The return type is the common base pointer, so human and AI messages can stand in one list.
  auto human = [](std::string text) -> lc::MessagePtr {
    return std::make_shared<lc::HumanMessage>(std::move(text));
  };
  auto ai = [](std::string text) -> lc::MessagePtr {
    return std::make_shared<lc::AIMessage>(std::move(text));
  };
  // The newest human message is the empty one, and the search stops there: it does not fall back
  // to "older", which would show the operator an outdated question.
  EXPECT_EQ(agent->_extract_hitl_context(state_of({human("older"), ai("x"), human("")})), std::nullopt);
  EXPECT_EQ(agent->_extract_hitl_context(state_of({})), std::nullopt);
  // The AI message comes last but is passed over, since the operator needs what the user asked
  // for.
  EXPECT_EQ(agent->_extract_hitl_context(state_of({human("ask"), ai("answer")})),
            (rt::Map{{"last_user_message", "ask"}}));
  // 250 characters against a limit of 200: the first 200 are kept, with no dots to mark the cut.
  const std::string long_text(250, 'z');
  EXPECT_EQ(agent->_extract_hitl_context(state_of({human(long_text)}))->get("last_user_message"),
            rt::Value(std::string(200, 'z')));
  // A thread alone is enough for a context, whereas an empty thread id counts as none, and a
  // context with no entries is given as nullopt rather than as an empty map.
  EXPECT_EQ(agent->_extract_hitl_context(state_of({}, "th-1")), (rt::Map{{"thread_id", "th-1"}}));
  EXPECT_EQ(agent->_extract_hitl_context(state_of({}, "")), std::nullopt);
}

TEST_F(HitlGate, ThePendingAnnouncementGoesToTheRunsCustomStream) {
  rt::run(owned([&]() -> rt::Awaitable<void> {
    auto agent = gated_agent();
    const ApprovalDecision pending("req-9", ApprovalDecisionType::PENDING, "PENDING");
    // Outside a graph run: nothing written, nothing logged.
    capture.handler().clear();
    co_await agent->_emit_hitl_pending_event(pay_call(), pending);
    EXPECT_TRUE(capture.handler().records().empty());

    // Puts a stream writer in place by hand, as stands in for a graph run; from here on the
    // announcement has somewhere to go.
    auto queue = lg::detail::make_stream_queue();
    lg::detail::set_stream_writer(lg::StreamWriter(queue));
    co_await agent->_emit_hitl_pending_event(pay_call(), pending);
    // Taken without waiting, so the event must already be in the queue when the emitting call
    // returns.
    auto part = queue->try_receive();
    CO_ASSERT_TRUE(part);
    EXPECT_EQ(part->mode, "custom");
    const rt::Value& record = part->data;
    const std::string message = hitl::ApprovalManager::get_decision_message(pending);
    EXPECT_EQ(record.get("event_type"), rt::to_value(ornil_agents::schema::A2AStreamEventType::TOOL_RESULT));
    EXPECT_EQ(record.get("content"), rt::Value(message));
    EXPECT_EQ(record.get("is_final"), rt::Value(false));
    // The call had arguments, a token among them, but the event carries an empty map. The output
    // is the decision message, and the execution time is null because the tool has not run.
    EXPECT_EQ(record.get("tool_info"), rt::Value::map({{"id", "call_1"},
                                                       {"name", "pay"},
                                                       {"args", rt::make_map()},
                                                       {"output", message},
                                                       {"execution_time", rt::Value()}}));
    // The request id lets whoever reads the stream resolve this very request.
    EXPECT_EQ(record.get("metadata").get("hitl"),
              rt::Value::map({{"required", true}, {"decision", "pending"}, {"request_id", "req-9"}}));
    // The tool event counts as finished although the approval is still open; that the call is
    // blocked shows in the hitl entry alone.
    EXPECT_EQ(record.get("metadata").get("status"), rt::Value("finished"));

    queue->close();  // a writer that fails: a warning naming the tool, and the caller goes on
    co_await agent->_emit_hitl_pending_event(pay_call(), pending);
    EXPECT_EQ(capture.handler().messages(rt::logging::WARNING),
              std::vector<std::string>{"Failed to emit HITL pending event: pay"});
  }));
}

TEST_F(HitlGate, BlockedResultsNameThePendingRequestOnly) {
  auto agent = gated_agent();
  for (auto type : {ApprovalDecisionType::PENDING, ApprovalDecisionType::REJECTED,
                    ApprovalDecisionType::SKIPPED, ApprovalDecisionType::TIMEOUT_SKIP}) {
    const ApprovalDecision decision("req-1", type, "");
    const auto result = agent->_create_hitl_blocking_result(pay_call(), decision);
    // The plain assertion is fine here, as this test body is an ordinary function and not a
    // coroutine.
    ASSERT_EQ(result.messages.size(), 1u);
    auto message = std::dynamic_pointer_cast<lc::ToolMessage>(result.messages[0]);
    EXPECT_EQ(message->text(), hitl::ApprovalManager::get_decision_message(decision));
    EXPECT_EQ(message->tool_call_id, "call_1");
    // The id is handed out only while it can still be used. Once a decision has been made the
    // request is gone from the manager, so for the other three types the field is null.
    const rt::Value request_id = type == ApprovalDecisionType::PENDING ? rt::Value("req-1") : rt::Value();
    EXPECT_EQ(
        message->response_metadata.get("hitl"),
        rt::Value::map({{"required", true}, {"decision", rt::to_value(type)}, {"request_id", request_id}}));
    EXPECT_TRUE(result.artifacts.empty());
  }
}

}  // namespace
