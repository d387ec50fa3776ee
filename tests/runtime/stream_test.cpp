/*
 * Checks AsyncStream, a coroutine that produces items on request, and merge, which joins two such
 * streams in order of arrival. Test bodies are coroutines driven by run(), and producers report to
 * a Trace that the test owns. A Cleanup local in a producer counts the end of its body, which lets
 * the tests compare streams that finish, fail, are closed, dropped or cancelled. Producers hold
 * the Trace by reference, so it has to outlive them, including those still being cancelled as the
 * loop shuts down.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace ornil::rt {
namespace {

using testing::owned;

// Records what a producer did; its clean-up counter is bumped by a destructor in the producer body.
struct Trace {
  std::vector<std::string> events;
  int cleanups = 0;
};

// Constructed in place and not copied: a copy would add one more to the count from its own
// destructor.
struct Cleanup {
  Trace* trace;
  ~Cleanup() { ++trace->cleanups; }
};

// Yields 0..n-1, each after one loop turn; optionally fails after `fail_at` items.
AsyncStream<int> counter(Trace& trace, int n, std::optional<int> fail_at = std::nullopt) {
  // Declared first, so each way out of a body that has begun is counted: the end, an exception, or
  // destruction of the suspended frame. A body that never began has no such local.
  Cleanup cleanup{&trace};
  trace.events.push_back("start");
  for (int i = 0; i < n; ++i) {
    // The check comes before the sleep and the yield: with fail_at 1, item 0 is delivered and the
    // second request throws. A value of n or more never fires.
    if (fail_at && i == *fail_at) throw ValueError("producer failed");
    co_await sleep(0);
    trace.events.push_back("produce " + std::to_string(i));
    co_yield i;
  }
  trace.events.push_back("end");
}

// Sets the event only when the second item is requested, just before the long sleep. A test that
// waits for it therefore knows a next() is pending; the hour never passes, because the consumer is
// cancelled.
AsyncStream<int> waits_forever(Trace& trace, Event& waiting) {
  Cleanup cleanup{&trace};
  co_yield 0;
  waiting.set();
  co_await sleep(3600);
  co_yield 1;
}

TEST(AsyncStream, LazyAndOneItemPerRequest) {
  run(owned([]() -> Awaitable<void> {
    Trace trace;
    auto stream = counter(trace, 3);
    // One loop turn gives a producer that started eagerly the chance to record "start", which the
    // next line would then see.
    co_await sleep(0);
    EXPECT_TRUE(trace.events.empty());  // nothing runs before the first next()
    EXPECT_EQ(co_await stream.next(), 0);
    EXPECT_EQ(trace.events, (std::vector<std::string>{"start", "produce 0"}));
    EXPECT_EQ(co_await stream.next(), 1);
    // "start", "produce 0" and "produce 1": the body stops at each yield and does not work ahead.
    EXPECT_EQ(trace.events.size(), 3u);
    EXPECT_EQ(co_await stream.next(), 2);
    EXPECT_EQ(co_await stream.next(), std::nullopt);
    EXPECT_EQ(trace.events.back(), "end");
    EXPECT_TRUE(stream.closed());
    EXPECT_EQ(co_await stream.next(), std::nullopt);  // stays ended
    EXPECT_EQ(trace.cleanups, 1);
  }));
}

// Every way a stream can end, each of which must run the producer's clean-up exactly once.
struct Ending {
  const char* name;
  std::function<Awaitable<void>(Trace&)> consume;
};

const std::vector<Ending>& endings() {
  // The lambdas capture nothing and take the Trace as a parameter. Their coroutines thus never
  // depend on a closure that may be gone by the time they resume.
  static const std::vector<Ending> cases = {
      {"normal end",
       [](Trace& trace) -> Awaitable<void> {
         auto stream = counter(trace, 2);
         while (co_await stream.next()) {
         }
         EXPECT_EQ(trace.cleanups, 1);  // at the end, not only when the stream object goes
       }},
      {"producer error",
       [](Trace& trace) -> Awaitable<void> {
         auto stream = counter(trace, 5, 1);
         EXPECT_EQ(co_await stream.next(), 0);
         // The error reaches the consumer that asked for the item, and once only: after it the
         // stream counts as ended.
         EXPECT_THROW(co_await stream.next(), ValueError);
         EXPECT_EQ(co_await stream.next(), std::nullopt);
       }},
      {"aclose",
       [](Trace& trace) -> Awaitable<void> {
         auto stream = counter(trace, 5);
         EXPECT_EQ(co_await stream.next(), 0);
         co_await stream.aclose();
         // Checked while the stream object is still alive, so the count comes from aclose() and
         // not from the destructor.
         EXPECT_EQ(trace.cleanups, 1);
         EXPECT_EQ(co_await stream.next(), std::nullopt);
       }},
      {"destroyed early",
       [](Trace& trace) -> Awaitable<void> {
         {
           // The stream is destroyed while its body is suspended at a yield. Nothing is awaited
           // between the closing brace and the check, so the destructor must do the clean-up
           // itself.
           auto stream = counter(trace, 5);
           EXPECT_EQ(co_await stream.next(), 0);
         }
         EXPECT_EQ(trace.cleanups, 1);
       }},
      {"consumer cancelled",
       [](Trace& trace) -> Awaitable<void> {
         Event waiting;
         auto consumer = spawn(owned([&]() -> Awaitable<void> {
           auto stream = waits_forever(trace, waiting);
           EXPECT_EQ(co_await stream.next(), 0);
           co_await stream.next();
         }));
         // Without this wait the cancellation could arrive before the consumer is inside its
         // second next(), and the case would test something else.
         co_await waiting.wait();
         consumer.cancel();
         EXPECT_THROW(co_await consumer.wait(), CancelledError);
       }},
      {"consumer task dropped",
       [](Trace& trace) -> Awaitable<void> {
         // Cancelled when the loop finishes with main: its stream is cleaned up on the way.
         Event waiting;
         spawn(owned([&]() -> Awaitable<void> {
           auto stream = waits_forever(trace, waiting);
           co_await stream.next();
           co_await stream.next();
         }));
         // The task is neither cancelled nor awaited here; its clean-up is counted by the check
         // that follows run().
         co_await waiting.wait();
       }},
  };
  return cases;
}

TEST(AsyncStream, CleanUpRunsExactlyOnceInEveryEnding) {
  for (const auto& ending : endings()) {
    SCOPED_TRACE(ending.name);
    // Declared outside run(), because tasks cancelled at loop shutdown still write to it after the
    // case's own coroutine has ended.
    Trace trace;
    run(ending.consume(trace));
    EXPECT_EQ(trace.cleanups, 1);
  }
}

TEST(AsyncStream, NeverStartedRunsNothing) {
  Trace trace;
  run(owned([&]() -> Awaitable<void> {
    auto stream = counter(trace, 3);
    co_return;
  }));
  EXPECT_TRUE(trace.events.empty());
  EXPECT_EQ(trace.cleanups, 0);  // the body never began, so there is nothing to clean up
}

// Awaits another stream, a spawned task and a worker thread between its own yields. The inner
// items 0 and 1 become 0 and 10, and the worker adds 7; the single clean-up expected is that of
// the inner counter.
AsyncStream<int> nested(Trace& trace) {
  auto inner = counter(trace, 2);
  while (auto v = co_await inner.next()) co_yield *v * 10;
  auto task = spawn(sleep(0));
  co_await task.wait();
  co_yield co_await to_thread([] { return 7; });
}

TEST(AsyncStream, ProducerAwaitsStreamsTasksAndWorkers) {
  run(owned([]() -> Awaitable<void> {
    Trace trace;
    auto stream = nested(trace);
    std::vector<int> items;
    while (auto v = co_await stream.next()) items.push_back(*v);
    const std::vector<int> expected{0, 10, 7};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(trace.cleanups, 1);
  }));
}

TEST(AsyncStream, ConcurrentNextIsRefused) {
  run(owned([]() -> Awaitable<void> {
    Trace trace;
    Event waiting;
    auto stream = waits_forever(trace, waiting);
    EXPECT_EQ(co_await stream.next(), 0);
    // This next() stays pending in the producer's sleep. The second call has to be refused without
    // disturbing it: the first still ends with CancelledError when it is cancelled below.
    auto first = spawn(stream.next());
    co_await waiting.wait();
    EXPECT_THROW(co_await stream.next(), RuntimeError);
    first.cancel();
    EXPECT_THROW(co_await first.wait(), CancelledError);
  }));
}

// Each delay counts from the moment the body resumes, not from the start of the stream. A failure
// comes after the delay of its index. Name and delays are taken by value, since the body runs
// after the caller's temporaries are gone.
AsyncStream<std::string> ticks(std::string name, std::vector<double> delays, Trace& trace,
                               std::optional<std::size_t> fail_at = {}) {
  Cleanup cleanup{&trace};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    co_await sleep(delays[i]);
    if (fail_at && *fail_at == i) throw ValueError(name + " failed");
    co_yield name + std::to_string(i);
  }
}

TEST(Merge, ArrivalOrderAndEndsWhenBothEnd) {
  run(owned([]() -> Awaitable<void> {
    Trace trace;
    // If each source resumes right after its item, a yields at about 2 and 12 ms and b at 5, 25
    // and 26 ms, which gives the order expected below. When a ends, b must still be read to its
    // end.
    auto merged = merge(ticks("a", {0.002, 0.010}, trace), ticks("b", {0.005, 0.020, 0.001}, trace));
    std::vector<std::string> items;
    while (auto v = co_await merged.next()) items.push_back(*v);
    const std::vector<std::string> expected{"a0", "b0", "a1", "b1", "b2"};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(trace.cleanups, 2);
  }));
}

TEST(Merge, FirstErrorSurfacesAndTheOtherIsClosed) {
  run(owned([]() -> Awaitable<void> {
    Trace trace;
    Event closed;
    // b delivers b0 and throws at index 1, while a is still in its hour-long sleep; the error must
    // not wait for a.
    auto merged = merge(ticks("a", {3600}, trace), ticks("b", {0, 0}, trace, 1));
    EXPECT_EQ(co_await merged.next(), "b0");
    EXPECT_THROW(co_await merged.next(), ValueError);
    // The waiting source is cancelled by its pump; wait for both clean-ups without sleeping blindly.
    while (trace.cleanups < 2) co_await sleep(0);
    EXPECT_EQ(trace.cleanups, 2);
  }));
}

TEST(Merge, ConsumerLeavingClosesBoth) {
  run(owned([]() -> Awaitable<void> {
    Trace trace;
    {
      // Only a0 is taken, yet two clean-ups are expected. A body that never began would not be
      // counted, so merge must have started b as well without being asked for its item.
      auto merged = merge(ticks("a", {0, 3600}, trace), ticks("b", {3600}, trace));
      EXPECT_EQ(co_await merged.next(), "a0");
    }
    while (trace.cleanups < 2) co_await sleep(0);
    EXPECT_EQ(trace.cleanups, 2);
  }));
}

}  // namespace
}  // namespace ornil::rt
