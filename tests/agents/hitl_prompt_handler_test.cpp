// The prompt handlers: the interface, and the deferred handler that registers a waiter, tells the
// notifier and answers pending.
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl.hpp"
#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent::hitl;
using ornil::rt::testing::owned;
using ornil_agents::schema::ApprovalDecision;
using ornil_agents::schema::ApprovalDecisionType;

// AskingNobody overrides nothing but prompt_for_decision and can be created, so that method is the
// pure one, even though the interface also gives it a body.
static_assert(std::is_abstract_v<BasePromptHandler>, "a handler must say how it decides");

// A handler that defers to the interface's own body.
class AskingNobody : public BasePromptHandler {
 public:
  rt::Awaitable<std::optional<ApprovalDecision>> prompt_for_decision(
      ApprovalRequestPtr request, double timeout_seconds,
      std::optional<std::vector<std::string>> context_keys) override {
    seen_keys = context_keys;
    // The qualified name bypasses virtual dispatch and runs the interface's body; an unqualified
    // call would come back to this override and recurse without end.
    co_return co_await BasePromptHandler::prompt_for_decision(request, timeout_seconds, context_keys);
  }
  // Starts with a value no caller passes. Had it started as nullopt, the later check for nullopt
  // would also pass if the handler had not been called.
  std::optional<std::vector<std::string>> seen_keys = std::vector<std::string>{"unset"};
};

// The request is also listed as pending in the manager that creates it, so the choice of manager
// matters when a test uses two.
ApprovalRequestPtr some_request(const std::shared_ptr<ApprovalManager>& manager) {
  return manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
}

TEST(HitlPromptHandler, TheInterfaceGivesNoDecisionAndAttachesNothing) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto handler = std::make_shared<AskingNobody>();
    auto manager = ApprovalManager::create(handler);
    // The manager passes no context keys and hands back the handler's answer as it is.
    EXPECT_EQ(co_await manager->prompt_for_decision(some_request(manager), 5), std::nullopt);
    EXPECT_EQ(handler->seen_keys, std::nullopt);
    EXPECT_TRUE(manager->_waiters.empty());
  }));
}

TEST(HitlPromptHandler, DeferredAnswersPendingAndRegistersOneWaiterPerPrompt) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto manager = ApprovalManager::create();
    auto request = some_request(manager);
    // Built without a manager or a notifier and called directly, so neither registration nor
    // notification can take place, yet the answer has the same pending form.
    DeferredPromptHandler detached;
    const auto alone = co_await detached.prompt_for_decision(request, 5);
    // The plain gtest ASSERT macros leave with a return statement, which a coroutine may not
    // contain, hence the CO_ variants. This one guards the dereferences below.
    CO_ASSERT_TRUE(alone);
    EXPECT_EQ(alone->request_id, request->request_id);
    EXPECT_EQ(alone->decision, ApprovalDecisionType::PENDING);
    EXPECT_EQ(alone->operator_input, "PENDING");
    EXPECT_EQ(alone->latency_ms, std::nullopt);
    EXPECT_TRUE(manager->_waiters.empty());  // not attached: nothing registered

    // The same request now goes through a manager created without a handler argument; its default
    // handler is attached to it, so this prompt does leave a waiter, keyed by request id.
    co_await manager->prompt_for_decision(request, 5);
    CO_ASSERT_EQ(manager->_waiters.size(), 1u);
    // Taken as a copy because the next prompt replaces the map entry; a reference into the map
    // would then no longer show the first waiter.
    Waiter first = manager->_waiters.at(request->request_id);
    EXPECT_FALSE(first.done());
    EXPECT_EQ(first.loop_id(), rt::current_loop_id());
    co_await manager->prompt_for_decision(request, 5);  // replaces, leaving the first as it was
    EXPECT_EQ(manager->_waiters.size(), 1u);
    // Replacing a waiter neither completes nor cancels it, so code still waiting on the old one is
    // not woken by a second prompt.
    EXPECT_FALSE(first.done());
    manager->unregister_waiter(request->request_id);
    manager->unregister_waiter(request->request_id);  // absent: no error
    EXPECT_TRUE(manager->_waiters.empty());
  }));
}

TEST(HitlPromptHandler, NotifierSeesTheRequestAfterItsWaiterAndMayDecideAtOnce) {
  ornil::testing::LogCapture capture;
  rt::run(owned([&]() -> rt::Awaitable<void> {
    std::vector<ApprovalRequestPtr> told;
    // Declared before the handler because the notifier captures it by reference, while the manager
    // can only be created once the handler exists. It is still null when the lambda is made, which
    // is fine as the notifier first runs during a prompt.
    std::shared_ptr<ApprovalManager> manager;
    auto handler = std::make_shared<DeferredPromptHandler>([&](const ApprovalRequestPtr& request) {
      told.push_back(request);
      // The waiter must be registered before the notifier runs; in the opposite order the resolve
      // call below would find nothing to complete.
      EXPECT_EQ(manager->_waiters.count(request->request_id), 1u);
      manager->resolve_pending_request(request->request_id, "approved", "at once");
    });
    manager = ApprovalManager::create(handler);
    auto request = some_request(manager);
    const auto pending = co_await manager->prompt_for_decision(request, 5);
    // The prompt answers pending even though the notifier has already approved; the decision
    // travels through the waiter alone and must be fetched with wait_for_pending_decision.
    EXPECT_EQ(pending->decision, ApprovalDecisionType::PENDING);
    EXPECT_EQ(told, (std::vector<ApprovalRequestPtr>{request}));  // the object itself, once
    // The decision met the waiter, so the wait returns it without waiting out its time-out.
    const ApprovalDecision decision =
        co_await rt::wait_for(manager->wait_for_pending_decision(request, 300), 1);
    // The inner wait allows 300 and the outer wait_for only 1, so a decision that missed its
    // waiter would end the test quickly with a time-out instead of stalling it.
    EXPECT_EQ(decision.decision, ApprovalDecisionType::APPROVED);
    EXPECT_EQ(decision.operator_input, "at once");

    // Swaps the notifier on the handler already in use. The prompt must survive the exception: it
    // still answers pending and leaves the waiter in place, so the request can be decided later.
    handler->_notify = [](const ApprovalRequestPtr&) { throw rt::ValueError("operator console down"); };
    auto other = some_request(manager);
    EXPECT_EQ((co_await manager->prompt_for_decision(other, 5))->decision, ApprovalDecisionType::PENDING);
    EXPECT_EQ(manager->_waiters.count(other->request_id), 1u);
  }));
  EXPECT_TRUE(capture.handler().records().empty());  // a failing notifier is dropped silently
}

TEST(HitlPromptHandler, AttachedTwiceRegistersWithTheSecondManagerOnly) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto handler = std::make_shared<DeferredPromptHandler>();
    auto first = ApprovalManager::create(handler);
    auto second = ApprovalManager::create(handler);
    // The request comes from the first manager, yet its waiter lands in the second: the handler
    // goes by the manager it was last attached to, not by the one that made the request.
    auto request = some_request(first);
    co_await handler->prompt_for_decision(request, 5);
    EXPECT_TRUE(first->_waiters.empty());
    EXPECT_EQ(second->_waiters.size(), 1u);
    // The handler does not keep its manager alive.
    second.reset();
    EXPECT_TRUE(handler->_manager.expired());
  }));
}

}  // namespace
