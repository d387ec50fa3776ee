// The server's bound on the memory of the bodies it reads at once (detail::BodyBudget): shares that
// grow with their bodies, which share may grow while others hold part of the budget, and what
// waiting, leaving the wait and ending do to the others.
#include "runtime/http/detail/body_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>
#include <vector>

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
using Share = BodyBudget::Share;

constexpr Deadline kNever = Deadline::max();

// A few turns of the loop: a spawned grower starts, and a woken one resumes.
Awaitable<void> turns() {
  for (int i = 0; i < 4; ++i) co_await sleep(0);
}

Task<bool> grower(Share& share, std::size_t bytes, Deadline deadline = kNever) {
  return spawn(share.grow_to(bytes, deadline));
}

// Bodies that stop arriving hold what came of them and no more, however large they said they
// would be: beside three shares that may each grow to most of the budget, holding one byte each,
// another grows at once to nearly all of it. No share may grow past the whole budget.
TEST(BodyBudget, SharesThatStopGrowingHoldOnlyWhatTheyHave) {
  BodyBudget budget(100, 1000, {});
  EXPECT_EQ(budget.open(1000).most(), 100u);
  std::vector<Share> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(budget.open(60));
    EXPECT_TRUE(holders.back().try_grow_to(1));
  }
  Share body = budget.open(97);
  EXPECT_TRUE(body.try_grow_to(97));
  EXPECT_EQ(budget.in_use(), 100u);
  EXPECT_FALSE(holders[0].try_grow_to(2));  // nothing left
  body.shrink_to(0);
  EXPECT_EQ(budget.in_use(), 3u);
}

// Which share may grow while others hold part of the budget: the one that, after growing, leaves
// every share at least as near its most able to reach it in turn, nearest first, each ending as it
// does. Each case opens shares of (most, held) in a budget of 100 and asks one to grow.
TEST(BodyBudget, AShareGrowsWhenTheSharesNearerTheirMostCanStillReachIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::size_t>> shares;  // most, held
    std::size_t grows;                                         // which one
    std::size_t to;
    bool grows_now;
  };
  const Case cases[] = {
      {"it alone", {{100, 0}}, 0, 100, true},
      {"past what is free", {{100, 60}, {50, 0}}, 1, 41, false},
      {"the one nearer its most first", {{100, 40}, {100, 0}}, 0, 50, true},
      {"not into the room the nearer one needs", {{100, 40}, {100, 0}}, 1, 10, false},
      {"two alike, both part of the way", {{60, 30}, {60, 30}}, 1, 40, true},
      {"two alike, the second no longer", {{60, 50}, {60, 40}}, 1, 50, false},
      {"its last step takes what fits", {{60, 50}, {60, 40}}, 0, 60, true},
      {"a small one beside a large one begun", {{100, 30}, {20, 0}}, 1, 10, true},
      {"not into the last room a small one needs", {{100, 30}, {20, 15}}, 0, 81, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BodyBudget budget(100, 1000, {});
    std::vector<Share> shares;
    for (const auto& [most, held] : c.shares) {
      shares.push_back(budget.open(most));
      ASSERT_TRUE(shares.back().try_grow_to(held));
    }
    const std::size_t before = budget.in_use();
    EXPECT_EQ(shares[c.grows].try_grow_to(c.to), c.grows_now);
    EXPECT_EQ(budget.in_use(), c.grows_now ? before + c.to - c.shares[c.grows].second : before);
  }
}

// Shares that each hold part of the budget never all wait: bodies arriving side by side, a step at
// a time each, always leave one that can go on, and all of them get in, each ending as it does.
// Without the rule, two bodies of 60 in 100 would each stop at 50, for ever.
TEST(BodyBudget, BodiesArrivingSideBySideNeverAllWait) {
  struct Case {
    std::size_t limit;
    std::vector<std::size_t> mosts;
    std::size_t step;
  };
  const Case cases[] = {
      {100, {60, 60}, 10},
      {100, {100, 30, 30, 90, 45}, 7},
      {512, std::vector<std::size_t>(16, 288), 1},
      {512, {288, 18, 288, 18, 18, 270, 100}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mosts.size());
    BodyBudget budget(c.limit, 1000000, {});
    std::vector<Share> shares;
    for (std::size_t most : c.mosts) shares.push_back(budget.open(most));
    std::size_t in = 0;
    while (in < shares.size()) {
      bool moved = false;
      for (Share& share : shares) {
        if (!share) continue;
        if (share.bytes() == share.most()) {  // in and read: it ends
          share.shrink_to(0);
          ++in;
          moved = true;
        } else if (share.try_grow_to(share.bytes() + c.step)) {
          moved = true;
        }
        ASSERT_LE(budget.in_use(), c.limit);
      }
      ASSERT_TRUE(moved) << in << " of " << shares.size() << " in, the others all waiting";
    }
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

// A share that finds no room waits, holding what it had, and grows once room comes: when one
// whose body turned out smaller than it might have been lowers its most, or gives back what it no
// longer needs.
TEST(BodyBudget, AWaitingShareGrowsOnceRoomComes) {
  run(owned([]() -> Awaitable<void> {
    BodyBudget budget(100, 1000, {});
    Share chunked = budget.open(100);  // of a size not known beforehand: it may take all
    CO_ASSERT_TRUE(chunked.try_grow_to(70));
    Share small = budget.open(40);
    Task<bool> more = grower(small, 10);  // the room the chunked one may yet need
    co_await turns();
    EXPECT_FALSE(more.done());
    EXPECT_EQ(small.bytes(), 0u);
    chunked.limit_to(75);  // it came to less: the rest of its way is short now
    co_await turns();
    CO_ASSERT_TRUE(more.done());
    EXPECT_TRUE(more.result());
    EXPECT_EQ(small.bytes(), 10u);

    Task<bool> all = grower(small, 40);  // 70 + 40 does not fit
    co_await turns();
    EXPECT_FALSE(all.done());
    chunked.shrink_to(30);  // its response began: it keeps its body
    co_await turns();
    CO_ASSERT_TRUE(all.done());
    EXPECT_TRUE(all.result());
    EXPECT_EQ(budget.in_use(), 70u);
  }));
}

// A share that leaves the wait, its deadline passed or its wait cancelled, keeps what it held and
// is given nothing later; once it ends, a share waiting for its room grows.
TEST(BodyBudget, AShareThatLeavesTheWaitKeepsWhatItHeld) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "past its deadline");
    run(owned([cancelled]() -> Awaitable<void> {
      BodyBudget budget(100, 1000, {});
      Share held = budget.open(50);
      CO_ASSERT_TRUE(held.try_grow_to(50));
      Share leaving = budget.open(80);
      CO_ASSERT_TRUE(leaving.try_grow_to(10));
      Share behind = budget.open(45);
      const Deadline deadline =
          cancelled ? kNever : std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      Task<bool> leaving_wait = grower(leaving, 80, deadline);
      Task<bool> behind_wait = grower(behind, 41);
      co_await turns();
      EXPECT_FALSE(behind_wait.done());
      bool raised = false;
      if (cancelled) leaving_wait.cancel();
      try {
        EXPECT_FALSE(co_await leaving_wait.wait());
      } catch (const CancelledError&) {
        raised = true;
      }
      EXPECT_EQ(raised, cancelled);
      held.shrink_to(0);
      co_await turns();
      EXPECT_EQ(leaving.bytes(), 10u);
      CO_ASSERT_TRUE(behind_wait.done());
      EXPECT_TRUE(behind_wait.result());
      EXPECT_EQ(budget.in_use(), 51u);
    }));
  }
}

// Once the shares ended reach the mark, by the most each held, the callback runs: a burst of large
// bodies has gone by and its memory can be given back.
TEST(BodyBudget, SharesEndedUpToTheMarkCallBack) {
  int calls = 0;
  BodyBudget budget(0, 100, [&] { ++calls; });  // 0: no bound
  Share a = budget.open(70);
  EXPECT_TRUE(a.try_grow_to(70));
  Share b = budget.open(1000);
  EXPECT_TRUE(b.try_grow_to(1000));
  a.shrink_to(1);  // a share that shrinks has not ended: nothing counts
  a.shrink_to(0);
  EXPECT_EQ(calls, 0);  // 70 ended
  b = Share();
  EXPECT_EQ(calls, 1);  // 1070 ended
}

// The rule said plainly, as a sort of every open share by how far it is from its most: through
// many shares opened, grown, lowered, shrunk and ended at random, the budget answers each growth as
// it does, however its shares are ordered inside.
TEST(BodyBudget, EveryGrowthIsAnsweredAsTheRuleSaysPlainly) {
  struct Model {
    std::size_t held = 0;
    std::size_t most = 0;
  };
  const auto may_grow = [](const std::vector<Model>& shares, std::size_t limit, std::size_t grows,
                           std::size_t bytes) {
    std::size_t in_use = 0;
    for (const Model& share : shares) in_use += share.held;
    if (bytes - shares[grows].held > limit - in_use) return false;
    const std::size_t need = shares[grows].most - bytes;
    if (need == 0) return true;
    std::vector<std::pair<std::size_t, std::size_t>> growers;  // need, held
    for (std::size_t i = 0; i < shares.size(); ++i) {
      const std::size_t held = i == grows ? bytes : shares[i].held;
      if (shares[i].most > held) growers.emplace_back(shares[i].most - held, held);
    }
    std::sort(growers.begin(), growers.end());
    std::size_t behind = 0;
    for (auto grower = growers.rbegin(); grower != growers.rend(); ++grower) {
      behind += grower->second;
      if (grower->first <= need && grower->first > limit - behind) return false;
    }
    return true;
  };
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::size_t limit = 100 + below(1000);
    BodyBudget budget(limit, 1000000, {});
    std::vector<Share> shares;
    std::vector<Model> models;
    for (int step = 0; step < 3000; ++step) {
      const std::size_t what = below(10);
      if (shares.empty() || (what == 0 && shares.size() < 40)) {
        const std::size_t most = 1 + below(limit + limit / 4);
        shares.push_back(budget.open(most));
        models.push_back({0, std::min(most, limit)});
        continue;
      }
      const std::size_t i = below(shares.size());
      Model& model = models[i];
      if (what == 1) {  // it ends
        shares.erase(shares.begin() + static_cast<std::ptrdiff_t>(i));
        models.erase(models.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (what == 2) {
        const std::size_t most = below(model.most + 1);
        shares[i].limit_to(most);
        model.most = std::max(most, model.held);
      } else if (what == 3 && model.held > 0) {
        const std::size_t bytes = 1 + below(model.held);
        shares[i].shrink_to(bytes);
        model.most = std::min(model.held, bytes);
        model.held = model.most;
      } else {
        const std::size_t bytes = std::min(model.most, model.held + 1 + below(limit / 8));
        const bool grows = bytes <= model.held || may_grow(models, limit, i, bytes);
        ASSERT_EQ(shares[i].try_grow_to(bytes), grows) << "step " << step;
        if (grows) model.held = std::max(model.held, bytes);
      }
      std::size_t in_use = 0;
      for (const Model& m : models) in_use += m.held;
      ASSERT_EQ(budget.in_use(), in_use) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace ornil::rt
