// The server's bound on the memory of the bodies it reads at once (detail::BodyBudget): who gets a
// share at once, who waits, in which order, and what leaving the queue does to those behind.
#include "runtime/http/detail/body_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"

namespace ornil::rt {
namespace {

using detail::BodyBudget;
using testing::owned;
using Share = std::optional<BodyBudget::Share>;

constexpr Deadline kNever = Deadline::max();

// A few turns of the loop: a spawned taker starts, and a woken one resumes.
Awaitable<void> turns() {
  for (int i = 0; i < 4; ++i) co_await sleep(0);
}

Task<Share> taker(BodyBudget& budget, std::size_t bytes, Deadline deadline = kNever) {
  return spawn(budget.take(bytes, deadline));
}

// A share that does not fit waits, and so does every taker behind it, even one that would fit:
// first come, first served, so that a large body is not passed over for ever by smaller ones. A
// share larger than the whole budget is taken once nothing else is held.
TEST(BodyBudget, TakersThatDoNotFitWaitInTheOrderTheyCame) {
  run(owned([]() -> Awaitable<void> {
    BodyBudget budget(100, 1000, {});
    Share first = co_await budget.take(60, kNever);
    Task<Share> large = taker(budget, 500);  // more than the budget: waits for all of it
    Task<Share> small = taker(budget, 10);   // would fit, but comes after
    co_await turns();
    EXPECT_FALSE(large.done());
    EXPECT_FALSE(small.done());
    first.reset();
    co_await turns();
    CO_ASSERT_TRUE(large.done());
    EXPECT_FALSE(small.done());
    Share whole = large.result();
    EXPECT_EQ(whole->bytes(), 100u);
    whole->shrink_to(90);  // what is given back lets the next one in
    co_await turns();
    CO_ASSERT_TRUE(small.done());
    EXPECT_EQ(small.result()->bytes(), 10u);
  }));
}

// A taker that leaves the queue, its deadline passed or its wait cancelled, lets those behind it
// in when they fit, and holds nothing afterwards.
TEST(BodyBudget, ATakerThatLeavesTheQueueLetsThoseBehindItIn) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "past its deadline");
    run(owned([cancelled]() -> Awaitable<void> {
      BodyBudget budget(100, 1000, {});
      Share held = co_await budget.take(50, kNever);
      const Deadline deadline =
          cancelled ? kNever : std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      Task<Share> leaving = taker(budget, 80, deadline);
      Task<Share> behind = taker(budget, 40);
      co_await turns();
      EXPECT_FALSE(behind.done());
      bool raised = false;
      if (cancelled) leaving.cancel();
      try {
        EXPECT_FALSE((co_await leaving.wait()).has_value());
      } catch (const CancelledError&) {
        raised = true;
      }
      EXPECT_EQ(raised, cancelled);
      co_await turns();
      CO_ASSERT_TRUE(behind.done());
      Share forty = behind.result();
      EXPECT_EQ(forty->bytes(), 40u);
      // 50 and 40 held: a taker of 10 fits at once, one of 11 does not.
      Share ten = co_await budget.take(10, kNever);
      EXPECT_TRUE(ten.has_value());
      EXPECT_FALSE((co_await budget.take(11, std::chrono::steady_clock::now())).has_value());
    }));
  }
}

// Once the shares ended reach the mark, by what each was taken for, the callback runs: a burst of
// large bodies has gone by and its memory can be given back.
TEST(BodyBudget, SharesEndedUpToTheMarkCallBack) {
  run(owned([]() -> Awaitable<void> {
    int calls = 0;
    BodyBudget budget(0, 100, [&] { ++calls; });  // 0: no bound
    Share a = co_await budget.take(70, kNever);
    Share b = co_await budget.take(1000, kNever);
    EXPECT_EQ(b->bytes(), 1000u);
    a->shrink_to(1);  // a share that shrinks has not ended: nothing counts
    a.reset();
    EXPECT_EQ(calls, 0);  // 70 ended
    b.reset();
    EXPECT_EQ(calls, 1);  // 1070 ended
  }));
}

}  // namespace
}  // namespace ornil::rt
