// The approval manager: requests and their previews, decisions and latency, deadlines, waiting for
// and resolving a pending decision from outside.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/agent/hitl/preview_redaction.hpp"
#include "runtime/async.hpp"
#include "runtime/time/clock.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent::hitl;
using ornil::rt::testing::owned;
using ornil_agents::schema::ApprovalDecision;
using ornil_agents::schema::ApprovalDecisionType;
using ornil_agents::schema::ApprovalRequest;
using ornil_agents::schema::ApprovalTime;

// Goes through a real request, so the tests see redaction, formatting and the cut together, in the
// order the manager applies them.
std::string preview_of(const rt::Value& arguments) {
  return ApprovalManager::create()
      ->create_approval_request("t", arguments, ToolApprovalConfig())
      ->arguments_preview;
}

TEST(HitlManager, PreviewIsIndentedAsciiJsonCutAtTheLimit) {
  struct Case {
    const char* what;
    rt::Value arguments;
    std::string preview;
  };
  // The text around the value of "a" takes 10 characters before it and 3 after. With 2035 x's that
  // makes 2048, the limit, and is kept whole; with 2036 it is 2049, so the first 2045 characters
  // stay and three dots bring it back to 2048. The city shows that non-ASCII text is escaped, so a
  // cut cannot fall inside a multi-byte character.
  const std::vector<Case> cases = {
      {"two members", rt::Value::map({{"query", "weather"}, {"limit", 3}}),
       "{\n  \"query\": \"weather\",\n  \"limit\": 3\n}"},
      {"empty", rt::make_map(), "{}"},
      {"non-ASCII escaped", rt::Value::map({{"city", "Zürich ☕"}}),
       "{\n  \"city\": \"Z\\u00fcrich \\u2615\"\n}"},
      {"exactly the limit is kept whole", rt::Value::map({{"a", std::string(2035, 'x')}}),
       "{\n  \"a\": \"" + std::string(2035, 'x') + "\"\n}"},
      {"one past it is cut", rt::Value::map({{"a", std::string(2036, 'x')}}),
       ("{\n  \"a\": \"" + std::string(2036, 'x')).substr(0, 2045) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_of(c.arguments), c.preview) << c.what;
  const std::string large = preview_of(rt::Value::map({{"blob", std::string(3000, 'y')}}));
  // The dots count towards the limit, so a cut preview is exactly as long as the limit allows and
  // not three characters longer.
  EXPECT_EQ(large.size(), MAX_ARGUMENTS_PREVIEW_LENGTH);
  EXPECT_EQ(large.substr(2045), "...");
}

TEST(HitlManager, PreviewOfWhatJsonCannotHoldNamesTheTopLevelEntries) {
  rt::Value looped = rt::make_map();
  looped.as_map().set("name", "x");
  looped.as_map().set("self", looped);  // a map that holds itself
  const rt::Value bytes = rt::Value(rt::Bytes("\x01\x02"));
  const rt::Value record = rt::Value(std::make_shared<ToolApprovalConfig>());
  // Longer than the preview limit, to show that the fallback text is not subject to the cut.
  std::string long_key(3000, 'k');
  struct Case {
    const char* what;
    rt::Value arguments;
    std::string preview;
  };
  // Only the entries that fail are named, so "path" does not appear. The type shown is that of the
  // top-level value: bytes inside "outer" are reported as outer=dict. List positions count from
  // zero, which makes the bytes in the second place [1].
  const std::vector<Case> cases = {
      {"bytes under a key", rt::Value::map({{"path", "p"}, {"data", bytes}}),
       "<Non-serializable arguments: dict with non-serializable keys: data=bytes>"},
      {"nested failure reported under its top-level key",
       rt::Value::map({{"outer", rt::Value::map({{"inner", bytes}})}}),
       "<Non-serializable arguments: dict with non-serializable keys: outer=dict>"},
      {"a cycle", looped, "<Non-serializable arguments: dict with non-serializable keys: self=dict>"},
      {"a list", rt::Value::list({1, bytes, 3}),
       "<Non-serializable arguments: list with non-serializable items: [1]=bytes>"},
      {"bytes alone", bytes, "<Non-serializable arguments: bytes>"},
      {"an object", record, "<Non-serializable arguments: ToolApprovalConfig>"},
      {"never cut", rt::Value::map({{long_key, bytes}}),
       "<Non-serializable arguments: dict with non-serializable keys: " + long_key + "=bytes>"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_of(c.arguments), c.preview) << c.what;
  looped.as_map().erase("self");  // let the cycle go
}

TEST(HitlManager, PreviewHidesSecretsButNotWhatTheOperatorMustSee) {
  // Two kinds of masking meet here. A key that names a secret hides its whole value, even a map as
  // under "clientSecret", while under a harmless key like "note" just the part that looks like a
  // secret is replaced. The phone number and the e-mail address stay, since the operator may need
  // them to judge the call.
  const rt::Value arguments = rt::Value::map({
      {"api_key", "k-123"},
      {"headers", rt::Value::map({{"Authorization", "Bearer abcdefgh12345678"}, {"X-Trace", "t1"}})},
      {"accounts",
       rt::Value::list({rt::Value::map({{"userPassword", "hunter2"}, {"owner", "ann@example.com"}})})},
      {"note", "use sk-abcdefghijklmnopqrstuv or call +44 20 7946 0958"},
      {"keyword", "kept"},
      {"clientSecret", rt::Value::map({{"nested", "gone"}})},
  });
  // A deep copy, because a shallow one could share the nested maps and change along with them, and
  // the comparison below would then prove nothing.
  const rt::Value before = arguments.deep_copy();
  const std::string preview = preview_of(arguments);
  EXPECT_EQ(preview,
            "{\n"
            "  \"api_key\": \"***\",\n"
            "  \"headers\": {\n"
            "    \"Authorization\": \"***\",\n"
            "    \"X-Trace\": \"t1\"\n"
            "  },\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"userPassword\": \"***\",\n"
            "      \"owner\": \"ann@example.com\"\n"
            "    }\n"
            "  ],\n"
            "  \"note\": \"use [SECRET] or call +44 20 7946 0958\",\n"
            "  \"keyword\": \"kept\",\n"
            "  \"clientSecret\": \"***\"\n"
            "}");
  EXPECT_EQ(arguments, before);  // the tool gets its arguments as they were

  // The case does not matter, and the secret word may stand alone or be joined to others by an
  // underscore, a hyphen or a capital letter, as in "access_token", "Set-Cookie" and "apiKey".
  for (const char* key : {"token", "access_token", "apiKey", "APIKey", "passwd", "credentials", "Set-Cookie",
                          "db_credential", "SECRET"})
    EXPECT_TRUE(is_secret_key(key)) << key;
  // Near misses that a plain substring search would hide: "monkey" ends in "key", "tokenizer"
  // starts with "token" and "author" is the start of "Authorization". Hiding too much would leave
  // the operator deciding blind.
  for (const char* key : {"keyword", "monkey", "tokenizer", "author", "keys"})
    EXPECT_FALSE(is_secret_key(key)) << key;
}

TEST(HitlManager, RequestsAreRegisteredSharedAndTimedFromTheirCreation) {
  auto manager = ApprovalManager::create();
  const rt::Map context{{"last_user_message", "pay Bob"}};
  auto first = manager->create_approval_request("pay", rt::make_map(), ToolApprovalConfig(), context);
  auto second = manager->create_approval_request("pay", rt::make_map(), ToolApprovalConfig(0.25));
  // The same tool with the same arguments still gives two requests, as each call needs its own
  // decision.
  EXPECT_NE(first->request_id, second->request_id);
  EXPECT_EQ(manager->get_pending_request(first->request_id), first);  // the very object
  // Listed in the order of creation.
  EXPECT_EQ(manager->list_pending_requests(), (std::vector<ApprovalRequestPtr>{first, second}));
  // The default is 300 seconds, and 0.25 seconds becomes 250 ms. The exact equality requires the
  // deadline to be computed from the creation time itself, not from a second look at the clock.
  EXPECT_EQ(elapsed(*first->created_at, *first->timeout_at), std::chrono::seconds(300));
  EXPECT_EQ(elapsed(*second->created_at, *second->timeout_at), std::chrono::milliseconds(250));
  EXPECT_EQ(first->context, context);
  EXPECT_EQ(second->context, std::nullopt);
  // Looking up an unknown id gives null, unlike resolving one, which throws.
  EXPECT_EQ(manager->get_pending_request("nope"), nullptr);
}

class RecordingHandler : public BasePromptHandler {
 public:
  // Plain pointers: the manager owns its handler, so a handler holding it back would leak both.
  std::vector<const ApprovalManager*> attached;
  // Makes the attach call throw, to see what the manager does with a handler that cannot be
  // attached.
  bool fail_attach = false;
  void attach_manager(const std::shared_ptr<ApprovalManager>& manager) override {
    // Recorded before the possible exception, so even a failing attach is counted.
    attached.push_back(manager.get());
    if (fail_attach) throw rt::ValueError("no");
  }
  rt::Awaitable<std::optional<ApprovalDecision>> prompt_for_decision(
      ApprovalRequestPtr, double, std::optional<std::vector<std::string>>) override {
    co_return std::nullopt;
  }
};

TEST(HitlManager, HoldsItsHandlerAttachedOnceAndSurvivesAFailingAttach) {
  // Without a handler of the caller's, the manager uses the deferred one, which leaves the
  // decision to the outside.
  auto by_default = ApprovalManager::create();
  auto deferred = std::dynamic_pointer_cast<DeferredPromptHandler>(by_default->_prompt_handler);
  ASSERT_NE(deferred, nullptr);
  // The handler's way back is a weak pointer. The manager owns its handler, so a strong one would
  // form a cycle and neither would be released.
  EXPECT_EQ(deferred->_manager.lock(), by_default);
  EXPECT_FALSE(deferred->_notify);
  EXPECT_TRUE(by_default->_waiters.empty());

  auto handler = std::make_shared<RecordingHandler>();
  auto manager = ApprovalManager::create(handler);
  // Attached exactly once, and to the very manager that was created.
  EXPECT_EQ(handler->attached, (std::vector<const ApprovalManager*>{manager.get()}));

  auto failing = std::make_shared<RecordingHandler>();
  failing->fail_attach = true;
  // The handler's exception does not leave create(): the manager comes back with that handler
  // still in place and can take and decide requests.
  auto still_works = ApprovalManager::create(failing);
  EXPECT_EQ(still_works->_prompt_handler, failing);
  auto request = still_works->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
  EXPECT_EQ(still_works->approve_request(*request).decision, ApprovalDecisionType::APPROVED);
}

TEST(HitlManager, DecisionsCarryTruncatedLatencyAndRemoveTheRequest) {
  // With the test clock, time moves only when the test says so, which is what makes the exact
  // latencies below possible.
  rt::clock::TestClock clock(std::chrono::system_clock::now());
  auto manager = ApprovalManager::create();
  auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
  // 1,234,900 microseconds are 1234.9 ms. The latency is expected as 1234, so the fraction is
  // dropped, not rounded up to 1235.
  clock.advance(std::chrono::microseconds(1'234'900));
  const ApprovalDecision decision = manager->reject_request(*request);
  EXPECT_EQ(decision.latency_ms, 1234);
  EXPECT_EQ(decision.operator_input, "rejected");
  EXPECT_EQ(manager->get_pending_request(request->request_id), nullptr);
  // Recording again is no error: a new decision, nothing else changes.
  EXPECT_EQ(manager->approve_request(*request, "ok").operator_input, "ok");

  struct Case {
    // A pointer to a member function does not carry default arguments, so the operator text has to
    // be passed in the call below.
    ApprovalDecision (ApprovalManager::*operation)(const ApprovalRequest&, std::string);
    ApprovalDecisionType type;
    const char* default_input;
  };
  for (const Case& c :
       {Case{&ApprovalManager::approve_request, ApprovalDecisionType::APPROVED, "approved"},
        Case{&ApprovalManager::skip_request, ApprovalDecisionType::SKIPPED, "skipped"},
        Case{&ApprovalManager::timeout_request, ApprovalDecisionType::TIMEOUT_SKIP, "TIMEOUT"}}) {
    auto r = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    // std::shared_ptr has no ->* operator, hence the raw pointer.
    const ApprovalDecision d = (manager.get()->*c.operation)(*r, c.default_input);
    EXPECT_EQ(d.decision, c.type);
    EXPECT_EQ(d.operator_input, c.default_input);
    // The clock has not moved since the request was made. Zero is a measured latency and differs
    // from the missing one checked below.
    EXPECT_EQ(d.latency_ms, 0);
  }
  // A copy, so that the original keeps its stamp. Without a creation time there is nothing to
  // count from, and the latency is left out instead of being given as 0.
  ApprovalRequest unstamped = *request;
  unstamped.created_at.reset();
  EXPECT_EQ(manager->approve_request(unstamped).latency_ms, std::nullopt);
}

TEST(HitlManager, DeadlinesCountOnTheMonotonicClock) {
  rt::clock::TestClock clock(std::chrono::system_clock::now());
  auto manager = ApprovalManager::create();
  auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig(10));
  // Nine of the ten seconds have gone. The jump of the wall clock that follows takes it far past
  // the deadline, yet one second must still remain.
  clock.advance(std::chrono::seconds(9));
  clock.set(clock.wall() + std::chrono::hours(1));  // the wall clock jumps: no time-out for that
  EXPECT_EQ(manager->check_timeout(*request), std::nullopt);
  EXPECT_NE(manager->get_pending_request(request->request_id), nullptr);
  // Ten seconds are now complete. The deadline belongs to the expired side, so a request times out
  // at that instant and not just after it.
  clock.advance(std::chrono::seconds(1));  // the very instant
  // A check that finds the request expired also records the time-out and removes the request, so
  // it is more than a query.
  const auto timed_out = manager->check_timeout(*request);
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->decision, ApprovalDecisionType::TIMEOUT_SKIP);
  EXPECT_EQ(timed_out->operator_input, "TIMEOUT");
  EXPECT_EQ(manager->get_pending_request(request->request_id), nullptr);
  // A request without a deadline does not expire, however long ago it was made.
  ApprovalRequest open_ended = *request;
  open_ended.timeout_at.reset();
  EXPECT_EQ(manager->check_timeout(open_ended), std::nullopt);

  auto a = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig(1));
  auto b = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig(2));
  auto c = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig(60));
  clock.advance(std::chrono::seconds(2));
  // After two seconds a is one second late, b is exactly at its deadline and counts as well, and c
  // has 58 seconds left, which gives 2.
  EXPECT_EQ(manager->cleanup_expired_requests(), 2);
  EXPECT_EQ(manager->list_pending_requests(), (std::vector<ApprovalRequestPtr>{c}));
  EXPECT_THROW(manager->resolve_pending_request(a->request_id, "approved"), rt::KeyError);
}

TEST(HitlManager, ResolutionWithoutAWaiterRecordsAtOnce) {
  auto manager = ApprovalManager::create();
  auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
  // The identifier is checked first, and a refused text changes nothing.
  try {
    // Both arguments are wrong, so the kind of error shows which is checked first: a key error,
    // not the value error that "bogus" would bring.
    manager->resolve_pending_request("unknown", "bogus");
    // Reached only if nothing was thrown, which would otherwise go unnoticed.
    ADD_FAILURE();
  } catch (const rt::KeyError& error) {
    EXPECT_EQ(error.message(), "No pending approval request with id 'unknown'");
  }
  // The first two are real decision types, but ones the manager sets itself and an operator may
  // not give. The last two are no decision types at all.
  for (const char* text : {"pending", "timeout_skip", "approve", ""}) {
    try {
      manager->resolve_pending_request(request->request_id, text);
      ADD_FAILURE() << text;
    } catch (const rt::ValueError& error) {
      EXPECT_EQ(error.message(),
                std::string("Unsupported decision '") + text + "' for pending request resolution");
      // A text that cannot be turned into a decision type carries the conversion error as its
      // cause, while "pending" and "timeout_skip" convert and are refused afterwards, so they have
      // none.
      EXPECT_EQ(error.cause() != nullptr, std::string(text) == "approve" || std::string(text).empty())
          << text;
    }
  }
  EXPECT_EQ(manager->list_pending_requests().size(), 1u);
  // Spaces and case are ignored in reading the decision, but as no operator text is given, the
  // input is recorded as it was typed, spaces included.
  const ApprovalDecision decision = manager->resolve_pending_request(request->request_id, "  Approved ");
  EXPECT_EQ(decision.decision, ApprovalDecisionType::APPROVED);
  EXPECT_EQ(decision.operator_input, "  Approved ");
  EXPECT_TRUE(decision.latency_ms.has_value());
  EXPECT_TRUE(manager->list_pending_requests().empty());
  // Nobody was waiting, so the decision was recorded on the spot and the request is already gone.
  EXPECT_THROW(manager->resolve_pending_request(request->request_id, "approved"), rt::KeyError);

  // Operator text that is given takes the place of the raw decision text.
  auto other = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
  EXPECT_EQ(manager->resolve_pending_request(other->request_id, "SKIPPED", "not today").operator_input,
            "not today");
}

TEST(HitlManager, ResolutionReachesTheWaitingSideOnce) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto manager = ApprovalManager::create();
    auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    // Returns without waiting for the operator. What counts is its side effect, the waiter that
    // the resolution below will complete.
    co_await manager->prompt_for_decision(request, 5);  // the deferred handler registers the waiter
    CO_ASSERT_EQ(manager->_waiters.size(), 1u);
    auto waiting = rt::spawn(manager->wait_for_pending_decision(request, 5));
    // Gives up the turn once, so that the spawned task can run up to its wait.
    co_await rt::sleep(0);
    // With a waiter present, the resolving side only passes the decision on. It gets a PENDING
    // placeholder without a latency, and the waiting side makes the real record, so the decision
    // is recorded once.
    const ApprovalDecision placeholder =
        manager->resolve_pending_request(request->request_id, "rejected", "no way");
    EXPECT_EQ(placeholder.decision, ApprovalDecisionType::PENDING);
    EXPECT_EQ(placeholder.operator_input, "no way");
    EXPECT_EQ(placeholder.latency_ms, std::nullopt);
    // Decided: still listed until the waiting side records it, but no second resolution.
    EXPECT_EQ(manager->list_pending_requests().size(), 1u);
    // The request is still listed, so being listed is not enough: the completed waiter is what
    // refuses a second answer.
    EXPECT_THROW(manager->resolve_pending_request(request->request_id, "approved"), rt::KeyError);
    const ApprovalDecision final_decision = co_await waiting.wait();
    // The decision and the text both travel through the waiter, and the latency is added when the
    // waiting side records them.
    EXPECT_EQ(final_decision.decision, ApprovalDecisionType::REJECTED);
    EXPECT_EQ(final_decision.operator_input, "no way");
    EXPECT_TRUE(final_decision.latency_ms.has_value());
    EXPECT_TRUE(manager->list_pending_requests().empty());
    EXPECT_TRUE(manager->_waiters.empty());
  }));
}

TEST(HitlManager, WaitReusesACompletedWaiterOrRegistersItsOwn) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto manager = ApprovalManager::create();
    auto decided = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    Waiter done_already;
    // The result is the pair that a resolution would leave: the decision as text and the
    // operator's words.
    done_already.set_result({"rejected", "by hand"});
    manager->register_waiter(decided->request_id, done_already);
    // The wait may take 300 seconds but is allowed one, so this passes only if the completed
    // waiter is used at once.
    const ApprovalDecision at_once =
        co_await rt::wait_for(manager->wait_for_pending_decision(decided, 300), 1);
    EXPECT_EQ(at_once.decision, ApprovalDecisionType::REJECTED);
    EXPECT_EQ(at_once.operator_input, "by hand");

    auto later = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    auto waiting = rt::spawn(manager->wait_for_pending_decision(later, 5));
    co_await rt::sleep(0);
    // No prompt came first here, so the wait registered this waiter itself. Without it the
    // resolution would have nobody to wake.
    EXPECT_EQ(manager->_waiters.count(later->request_id), 1u);
    manager->resolve_pending_request(later->request_id, "skipped");
    EXPECT_EQ((co_await waiting.wait()).decision, ApprovalDecisionType::SKIPPED);
  }));
}

TEST(HitlManager, TimedOutOrCancelledWaitsLeaveNothingBehind) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto manager = ApprovalManager::create();
    auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    co_await manager->prompt_for_decision(request, 0.05);
    // Copied out of the map before the wait, which removes the entry. The copy shares its state
    // with the original, so the cancellation can be seen through it later.
    Waiter waiter = manager->_waiters.at(request->request_id);
    const auto started = std::chrono::steady_clock::now();
    const ApprovalDecision timed_out = co_await manager->wait_for_pending_decision(request, 0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    EXPECT_EQ(timed_out.decision, ApprovalDecisionType::TIMEOUT_SKIP);
    EXPECT_EQ(timed_out.operator_input, "TIMEOUT");
    EXPECT_GE(*timed_out.latency_ms, 50);
    // The time-out cancels the waiter, so anyone still holding it sees that no result will come.
    EXPECT_TRUE(waiter.cancelled());
    EXPECT_TRUE(manager->_waiters.empty());
    EXPECT_TRUE(manager->list_pending_requests().empty());
    EXPECT_THROW(manager->resolve_pending_request(request->request_id, "approved"), rt::KeyError);

    auto abandoned = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    auto waiting = rt::spawn(manager->wait_for_pending_decision(abandoned, 5));
    // Lets the task register its waiter first; cancelled before that, it would not test the
    // clean-up of a wait in progress.
    co_await rt::sleep(0);
    waiting.cancel();
    EXPECT_THROW(co_await waiting.wait(), rt::CancelledError);
    // Cancelling makes no decision, but the waiter and the request must go all the same, since
    // nobody is left to record an answer.
    EXPECT_TRUE(manager->_waiters.empty());
    EXPECT_TRUE(manager->list_pending_requests().empty());
    EXPECT_THROW(manager->resolve_pending_request(abandoned->request_id, "approved"), rt::KeyError);
  }));
}

// A decision and the time-out meeting at the deadline: the first of them is the one recorded. An
// accepted decision is never then reported as timed out, and a decision after the time-out is
// refused with the key error only. Bounded: a time-out of zero, the decision 0 to 19 turns of the
// loop later, ten rounds.
TEST(HitlManager, ADecisionAtTheDeadlineIsRecordedOrRefusedNeverBoth) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto manager = ApprovalManager::create();
    int approved = 0;
    int timed_out = 0;
    // 200 trials are ten rounds of the 20 offsets.
    for (int trial = 0; trial < 200; ++trial) {
      auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
      co_await manager->prompt_for_decision(request, 0);
      auto waiting = rt::spawn(manager->wait_for_pending_decision(request, 0));
      // Every post puts the rest of this coroutine at the back of the loop's queue and so lets
      // other work run for one turn. Trial 37, for instance, waits 17 turns before it decides.
      for (int turn = 0; turn < trial % 20; ++turn) co_await boost::asio::post(boost::asio::use_awaitable);
      bool accepted = true;
      try {
        manager->resolve_pending_request(request->request_id, "approved");
      } catch (const rt::KeyError&) {
        // The time-out came first and the request is already closed. Any other exception would
        // escape and fail the test.
        accepted = false;
      }
      const ApprovalDecision decision = co_await waiting.wait();
      // What the resolving side was told must agree with what the waiting side recorded, whichever
      // of them was first.
      EXPECT_EQ(decision.decision,
                accepted ? ApprovalDecisionType::APPROVED : ApprovalDecisionType::TIMEOUT_SKIP)
          << "trial " << trial;
      // The conditional yields one of the two counters itself, not a copy, so the increment lands
      // in the right one.
      ++(accepted ? approved : timed_out);
    }
    // Both outcomes must have occurred. If one had not, the offsets would have missed the deadline
    // on that side and the agreement checked above would say little.
    EXPECT_GT(approved, 0);
    EXPECT_GT(timed_out, 0);
    EXPECT_TRUE(manager->_waiters.empty());
    EXPECT_TRUE(manager->list_pending_requests().empty());
  }));
}

TEST(HitlManager, ResolutionFromAnotherThreadIsRefusedUntilHandedToTheLoop) {
  rt::run(owned([]() -> rt::Awaitable<void> {
    auto manager = ApprovalManager::create();
    auto request = manager->create_approval_request("t", rt::make_map(), ToolApprovalConfig());
    co_await manager->prompt_for_decision(request, 5);
    bool refused = false;
    // The error is caught inside the thread, as an exception leaving a thread's function ends the
    // program. The join makes the flag readable here without further locking.
    std::thread([&] {
      try {
        manager->resolve_pending_request(request->request_id, "approved");
      } catch (const rt::RuntimeError&) {
        refused = true;
      }
    }).join();
    EXPECT_TRUE(refused);
    // The refusal must come before the waiter is touched, or the loop's state would have been
    // changed from the wrong thread.
    EXPECT_EQ(manager->_waiters.size(), 1u);  // nothing changed
    // The hand-over the README shows: post the call to the agent's loop.
    auto executor = rt::current_executor();
    // The join waits for the posting, not for the resolution: the posted call runs when this
    // coroutine next gives up the loop, at the wait below. The captured references stay good
    // because the manager and the request live in this coroutine until then.
    std::thread([&] {
      boost::asio::post(executor, [&] { manager->resolve_pending_request(request->request_id, "approved"); });
    }).join();
    // The waiter may be completed before or during the wait; either way it delivers the approval.
    EXPECT_EQ((co_await manager->wait_for_pending_decision(request, 5)).decision,
              ApprovalDecisionType::APPROVED);
  }));
}

TEST(HitlManager, MessagesAndLogEntries) {
  const std::string id = "req-1";
  EXPECT_EQ(ApprovalManager::get_decision_message({id, ApprovalDecisionType::APPROVED, ""}),
            "Tool execution approved by human approval.");
  EXPECT_EQ(ApprovalManager::get_decision_message({id, ApprovalDecisionType::PENDING, ""}),
            "Awaiting human approval for request 'req-1'. Invoke ApprovalManager.resolve_pending_request "
            "using this "
            "identifier to continue execution.");
  for (const auto& [type, text] : DECISION_MESSAGE_MAP) {
    // The pending text has the request id filled in, so it does not equal its entry in the table
    // and is checked separately above.
    if (type == ApprovalDecisionType::PENDING) continue;
    EXPECT_EQ(ApprovalManager::get_decision_message({id, type, ""}), text);
  }
  // Pending blocks although nothing has been refused: until an approval is there, the tool must
  // not run.
  EXPECT_TRUE(is_blocking_decision(ApprovalDecisionType::PENDING));
  EXPECT_FALSE(is_blocking_decision(ApprovalDecisionType::APPROVED));

  // Made without agent, thread or context, so these three have to come out as missing rather than
  // as empty strings.
  const auto entry =
      ApprovalManager::create()->create_log_entry({id, ApprovalDecisionType::SKIPPED, "x"}, "pay");
  EXPECT_EQ(entry.request_id, id);
  EXPECT_EQ(entry.tool_name, "pay");
  // The entry holds the decision as text, the same spelling that the decision line in the log
  // shows.
  EXPECT_EQ(entry.decision, "skipped");
  EXPECT_EQ(entry.event, "hitl_decision");
  EXPECT_EQ(entry.agent_id, std::nullopt);
  EXPECT_EQ(entry.thread_id, std::nullopt);
  EXPECT_EQ(entry.additional_context, std::nullopt);
  // Stamped by the manager, as the decision passed in carries no time.
  EXPECT_TRUE(entry.timestamp.has_value());
}

}  // namespace
