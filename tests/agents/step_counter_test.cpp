#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/metadata_step_counter.hpp"
#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::utils;
using rt::testing::owned;

// Every case runs as its own main task with the counter variable emptied there: a main task copies
// the thread's root context, so a record that something left there would otherwise carry over.
template <class F>
void in_fresh_task(F body) {
  rt::run(owned([body = std::move(body)]() -> rt::Awaitable<void> {
    detail::step_counter_state_cvar().set(nullptr);
    co_await body();
  }));
}

std::vector<std::unique_ptr<rt::Event>> events(size_t n) {
  std::vector<std::unique_ptr<rt::Event>> out;
  for (size_t i = 0; i < n; ++i) out.push_back(std::make_unique<rt::Event>());
  return out;
}

TEST(StepCounter, ScopesNestAndRestartOnlyAtDepthZero) {
  in_fresh_task([]() -> rt::Awaitable<void> {
    EXPECT_EQ(get_next_step_number(), 1);  // numbers without any scope
    EXPECT_EQ(get_next_step_number(), 2);
    EXPECT_EQ(get_next_step_number(), 3);

    start_step_counter_scope();
    EXPECT_EQ(get_next_step_number(), 1);
    EXPECT_EQ(get_next_step_number(), 2);
    start_step_counter_scope(10);  // nested: the start is ignored
    EXPECT_EQ(get_next_step_number(), 3);
    end_step_counter_scope();
    EXPECT_EQ(get_next_step_number(), 4);
    end_step_counter_scope();
    EXPECT_EQ(get_next_step_number(), 5);  // closing the outermost scope does not restart
    end_step_counter_scope();              // more closes than opens keep depth at 0
    EXPECT_EQ(detail::ensure_step_counter_state()->depth, 0);

    start_step_counter_scope(5);
    EXPECT_EQ(get_next_step_number(), 5);
    end_step_counter_scope();
    start_step_counter_scope(0);
    EXPECT_EQ(get_next_step_number(), 0);
    end_step_counter_scope();
    start_step_counter_scope(-3);
    EXPECT_EQ(get_next_step_number(), -3);
    co_return;
  });
}

TEST(StepCounter, ClosingInAFreshContextMakesAnEmptyRecord) {
  in_fresh_task([]() -> rt::Awaitable<void> {
    EXPECT_EQ(detail::step_counter_state_cvar().get(), nullptr);
    end_step_counter_scope();
    auto state = detail::step_counter_state_cvar().get();
    EXPECT_NE(state, nullptr);
    EXPECT_EQ(state ? state->count : -1, 0);
    EXPECT_EQ(state ? state->depth : -1, 0);
    EXPECT_EQ(get_next_step_number(), 1);
    co_return;
  });
}

TEST(StepCounter, AChildSharesTheRecordItsCreatorHeld) {
  in_fresh_task([]() -> rt::Awaitable<void> {
    EXPECT_EQ(get_next_step_number(), 1);
    int64_t in_child = 0;
    auto child = rt::spawn(owned([&]() -> rt::Awaitable<void> {
      in_child = get_next_step_number();
      co_return;
    }));
    co_await child.wait();
    EXPECT_EQ(in_child, 2);
    EXPECT_EQ(get_next_step_number(), 3);
  });
}

// The tool calls of one step run as concurrent tasks started inside the step's scope: their turns
// interleave, and every number comes from the one shared sequence. Each call opens a scope of its
// own, which nests in the step's and does not restart the numbers.
TEST(StepCounter, InterleavedToolCallsOfOneStepNumberTogether) {
  in_fresh_task([]() -> rt::Awaitable<void> {
    start_step_counter_scope();
    EXPECT_EQ(get_next_step_number(), 1);

    constexpr size_t kCalls = 3;
    constexpr size_t kTakesEach = 2;
    auto turns = events(kCalls * kTakesEach + 1);
    std::vector<int64_t> by_turn(kCalls * kTakesEach, 0);
    std::vector<rt::Task<void>> calls;
    for (size_t i = 0; i < kCalls; ++i) {
      calls.push_back(rt::spawn(owned([&, i]() -> rt::Awaitable<void> {
        start_step_counter_scope(100);
        for (size_t k = 0; k < kTakesEach; ++k) {
          size_t turn = k * kCalls + i;
          co_await turns[turn]->wait();
          by_turn[turn] = get_next_step_number();
          turns[turn + 1]->set();
        }
        end_step_counter_scope();
      })));
    }
    turns[0]->set();
    for (auto& call : calls) co_await call.wait();

    for (size_t turn = 0; turn < by_turn.size(); ++turn)
      EXPECT_EQ(by_turn[turn], static_cast<int64_t>(turn) + 2);
    EXPECT_EQ(detail::ensure_step_counter_state()->depth, 1);  // the calls closed only their own scopes
    EXPECT_EQ(get_next_step_number(), 8);
    end_step_counter_scope();
  });
}

// Two streams started from a context without a record each make their own, however their steps
// interleave.
TEST(StepCounter, InterleavedStreamsWithoutACommonRecordCountApart) {
  in_fresh_task([]() -> rt::Awaitable<void> {
    auto turns = events(7);
    std::vector<std::pair<char, int64_t>> log;
    auto stream = [&](char name, size_t first_turn) {
      return rt::spawn(owned([&, name, first_turn]() -> rt::Awaitable<void> {
        for (size_t k = 0; k < 3; ++k) {
          size_t turn = first_turn + 2 * k;
          co_await turns[turn]->wait();
          if (k == 0) start_step_counter_scope();
          log.emplace_back(name, get_next_step_number());
          turns[turn + 1]->set();
        }
        end_step_counter_scope();
      }));
    };
    auto a = stream('a', 0);
    auto b = stream('b', 1);
    turns[0]->set();
    co_await a.wait();
    co_await b.wait();

    std::vector<std::pair<char, int64_t>> expected = {{'a', 1}, {'b', 1}, {'a', 2},
                                                      {'b', 2}, {'a', 3}, {'b', 3}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(get_next_step_number(), 1);  // neither stream's record reached the parent
  });
}

TEST(StepCounter, ARecordMadeAfterAChildStartedIsNotSeenByIt) {
  in_fresh_task([]() -> rt::Awaitable<void> {
    rt::Event parent_took;
    int64_t in_child = 0;
    auto child = rt::spawn(owned([&]() -> rt::Awaitable<void> {
      co_await parent_took.wait();
      in_child = get_next_step_number();
    }));
    EXPECT_EQ(get_next_step_number(), 1);
    parent_took.set();
    co_await child.wait();
    EXPECT_EQ(in_child, 1);
    EXPECT_EQ(get_next_step_number(), 2);
  });
}

}  // namespace
