#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace ornil::rt {
namespace {

using testing::owned;

TEST(Future, SetOnceAwaitedByManyAndReadAfterwards) {
  run(owned([]() -> Awaitable<void> {
    Future<std::string> future;
    EXPECT_FALSE(future.done());
    EXPECT_THROW(future.result(), InvalidStateError);
    std::vector<Task<std::string>> waiters;
    for (int i = 0; i < 2; ++i) waiters.push_back(spawn(future.wait()));
    co_await sleep(0);
    future.set_result("yes");
    EXPECT_EQ(co_await waiters[0].wait(), "yes");
    EXPECT_EQ(co_await waiters[1].wait(), "yes");
    // Done: a wait returns at once, and a second result or a cancel changes nothing.
    EXPECT_EQ(co_await future.wait(), "yes");
    EXPECT_THROW(future.set_result("no"), InvalidStateError);
    EXPECT_THROW(future.set_exception(std::make_exception_ptr(ValueError("x"))), InvalidStateError);
    EXPECT_FALSE(future.cancel());
    EXPECT_EQ(future.result(), "yes");
    EXPECT_FALSE(future.cancelled());
  }));
}

TEST(Future, ErrorAndCancelReachTheWaiters) {
  run(owned([]() -> Awaitable<void> {
    Future<int> failing;
    auto waiter = spawn(failing.wait());
    co_await sleep(0);
    failing.set_exception(std::make_exception_ptr(ValueError("bad")));
    EXPECT_THROW(co_await waiter.wait(), ValueError);

    Future<int> cancelled;
    auto cancelled_waiter = spawn(cancelled.wait());
    co_await sleep(0);
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_TRUE(cancelled.done());
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_THROW(co_await cancelled_waiter.wait(), CancelledError);
    EXPECT_THROW(cancelled.result(), CancelledError);
    EXPECT_THROW(cancelled.set_result(1), InvalidStateError);
  }));
}

TEST(Future, TimeOutOverItsWaitCancelsTheFuture) {
  run(owned([]() -> Awaitable<void> {
    Future<int> future;
    EXPECT_THROW(co_await wait_for(future.wait(), 0.01), TimeoutError);
    EXPECT_TRUE(future.cancelled());

    Future<int> in_time;
    auto setter = spawn(owned([&]() -> Awaitable<void> {
      co_await sleep(0.01);
      in_time.set_result(7);
    }));
    EXPECT_EQ(co_await wait_for(in_time.wait(), 5), 7);
    co_await setter.wait();

    // A waiter's own cancellation cancels the future it waits on.
    Future<int> abandoned;
    auto waiter = spawn(abandoned.wait());
    co_await sleep(0);
    waiter.cancel();
    EXPECT_THROW(co_await waiter.wait(), CancelledError);
    EXPECT_TRUE(abandoned.cancelled());
  }));
}

// A result the setter was allowed to set is never lost: a waiter cancelled just before it arrived,
// but not yet resumed, still gets it, so a time-out over the wait cannot report what was accepted
// as missing. Bounded: the result comes 0 to 19 turns of the loop after a time-out of zero.
TEST(Future, AResultSetAsTheWaitIsCancelledStillReachesTheWaiter) {
  run(owned([]() -> Awaitable<void> {
    Future<int> future;
    auto waiter = spawn(future.wait());
    co_await sleep(0);
    waiter.cancel();
    future.set_result(5);  // before the waiter resumes
    EXPECT_EQ(co_await waiter.wait(), 5);

    int results = 0;
    int time_outs = 0;
    for (int turns = 0; turns < 20; ++turns) {
      Future<int> decided;
      auto waiting = spawn(wait_for(decided.wait(), 0));
      for (int turn = 0; turn < turns; ++turn) co_await boost::asio::post(boost::asio::use_awaitable);
      bool accepted = true;
      try {
        decided.set_result(turns);
      } catch (const InvalidStateError&) {
        accepted = false;  // the time-out came first and cancelled the future
      }
      try {
        EXPECT_EQ(co_await waiting.wait(), turns);
        EXPECT_TRUE(accepted) << turns;
        ++results;
      } catch (const TimeoutError&) {
        EXPECT_FALSE(accepted) << turns << " turns: a result that was set timed out";
        ++time_outs;
      }
    }
    EXPECT_GT(results, 0);
    EXPECT_GT(time_outs, 0);
  }));
}

TEST(Future, BoundToItsLoop) {
  EXPECT_THROW(Future<int>(), RuntimeError);  // no loop runs here
  run(owned([]() -> Awaitable<void> {
    Future<int> future;
    EXPECT_EQ(future.loop_id(), current_loop_id());
    bool refused = false;
    std::thread other([&] {
      try {
        future.set_result(1);
      } catch (const RuntimeError&) {
        refused = true;
      }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(future.done());
    // Handed over to its loop, the result arrives.
    auto executor = current_executor();
    std::thread poster([&] { boost::asio::post(executor, [&] { future.set_result(2); }); });
    poster.join();
    EXPECT_EQ(co_await future.wait(), 2);
  }));
}

}  // namespace
}  // namespace ornil::rt
