#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
using testing::owned;
using tcp = asio::ip::tcp;

// A connected loopback pair, built from the task's own executor as plain Asio code does.
struct SocketPair {
  tcp::socket client;
  tcp::socket server;
};

Awaitable<SocketPair> connect_pair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ex);
  tcp::socket server(ex);
  auto accepting =
      spawn(owned([&]() -> Awaitable<void> { co_await acceptor.async_accept(server, asio::use_awaitable); }));
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  co_await accepting.wait();
  co_return SocketPair{std::move(client), std::move(server)};
}

// Everything a waiting task may be suspended on, set up so that the wait never ends by itself.
struct Waits {
  Event never_set;
  Mutex held;
  Semaphore taken{1};
  Channel<int> empty{1};
  Channel<int> full{1};
  std::optional<SocketPair> sockets;
  // Shared with the worker: a cancelled to_thread leaves its function running past the wait.
  std::shared_ptr<std::atomic<bool>> release_worker = std::make_shared<std::atomic<bool>>(false);
};

struct WaitCase {
  const char* name;
  std::function<Awaitable<void>(Waits&)> wait;
};

const std::vector<WaitCase>& wait_cases() {
  static const std::vector<WaitCase> cases = {
      {"sleep", [](Waits&) -> Awaitable<void> { co_await sleep(3600); }},
      {"event", [](Waits& w) -> Awaitable<void> { co_await w.never_set.wait(); }},
      {"mutex", [](Waits& w) -> Awaitable<void> { co_await w.held.lock(); }},
      {"semaphore", [](Waits& w) -> Awaitable<void> { co_await w.taken.acquire(); }},
      {"channel receive", [](Waits& w) -> Awaitable<void> { (void)co_await w.empty.receive(); }},
      {"channel send", [](Waits& w) -> Awaitable<void> { co_await w.full.send(2); }},
      {"channel wait", [](Waits& w) -> Awaitable<void> { co_await w.empty.wait(); }},
      {"child task", [](Waits&) -> Awaitable<void> { co_await spawn(sleep(3600)).wait(); }},
      {"named child task",
       [](Waits&) -> Awaitable<void> {
         auto child = spawn(sleep(3600));
         co_await child.wait();
       }},
      {"asio timer",
       [](Waits&) -> Awaitable<void> {
         asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
         co_await timer.async_wait(asio::use_awaitable);
       }},
      {"socket read",
       [](Waits& w) -> Awaitable<void> {
         char byte;
         co_await w.sockets->server.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
       }},
      {"to_thread",
       [](Waits& w) -> Awaitable<void> {
         // Named first: GCC 12 destroys a capturing lambda temporary in a co_await expression twice.
         auto spin = [release = w.release_worker] {
           while (!*release) std::this_thread::yield();
         };
         co_await to_thread(std::move(spin));
       }},
  };
  return cases;
}

TEST(TaskCancellation, ReachesEveryKindOfWaitAndSurfacesAsCancelledError) {
  for (const auto& c : wait_cases()) {
    SCOPED_TRACE(c.name);
    run(owned([&]() -> Awaitable<void> {
      Waits waits;
      co_await waits.held.lock();
      co_await waits.taken.acquire();
      co_await waits.full.send(1);
      waits.sockets = co_await connect_pair();
      Event started;
      bool reached_after_wait = false;
      auto task = spawn(owned([&]() -> Awaitable<void> {
        started.set();
        co_await c.wait(waits);
        reached_after_wait = true;
      }));
      co_await started.wait();  // the task is now suspended in its wait
      EXPECT_TRUE(task.cancel());
      bool raised = false;
      try {
        co_await task.wait();
      } catch (const CancelledError&) {
        raised = true;
      }
      *waits.release_worker = true;
      EXPECT_TRUE(raised);
      EXPECT_TRUE(task.done());
      EXPECT_TRUE(task.cancelled());
      EXPECT_FALSE(reached_after_wait);
      EXPECT_THROW(task.result(), CancelledError);
      EXPECT_FALSE(task.cancel());
    }));
  }
}

TEST(TaskCancellation, BeforeStartRunsNothing) {
  run(owned([]() -> Awaitable<void> {
    bool ran = false;
    auto task = spawn(owned([&]() -> Awaitable<void> {
      ran = true;
      co_return;
    }));
    task.cancel();
    EXPECT_THROW(co_await task.wait(), CancelledError);
    EXPECT_FALSE(ran);
  }));
}

TEST(TaskCancellation, AwaitingParentCancelledCancelsTheChildAndWaitsForIt) {
  run(owned([]() -> Awaitable<void> {
    Event child_started;
    std::optional<Task<void>> child;
    auto parent = spawn(owned([&]() -> Awaitable<void> {
      child = spawn(owned([&]() -> Awaitable<void> {
        child_started.set();
        co_await sleep(3600);
      }));
      co_await child->wait();
    }));
    co_await child_started.wait();
    parent.cancel();
    EXPECT_THROW(co_await parent.wait(), CancelledError);
    EXPECT_TRUE(child->done());  // the parent ended only after its child
    EXPECT_TRUE(child->cancelled());
  }));
}

TEST(TaskCancellation, IsNotAnOrdinaryError) {
  run(owned([]() -> Awaitable<void> {
    bool handled_as_ordinary = false;
    auto task = spawn(owned([&]() -> Awaitable<void> {
      try {
        co_await sleep(3600);
      } catch (...) {
        current_ordinary_error();  // rethrows cancellation
        handled_as_ordinary = true;
      }
    }));
    co_await sleep(0);
    task.cancel();
    EXPECT_THROW(co_await task.wait(), CancelledError);
    EXPECT_FALSE(handled_as_ordinary);
  }));
}

TEST(Task, ResultsErrorsAndScheduling) {
  run(owned([]() -> Awaitable<void> {
    std::vector<std::string> order;
    auto ok = spawn(owned([&]() -> Awaitable<int> {
      order.push_back("task");
      co_return 42;
    }));
    order.push_back("spawner");  // a task starts on a later turn, never inside spawn()
    EXPECT_FALSE(ok.done());
    EXPECT_THROW(ok.result(), RuntimeError);
    EXPECT_EQ(co_await ok.wait(), 42);
    EXPECT_EQ(co_await ok.wait(), 42);  // awaiting twice gives the result again
    EXPECT_EQ(ok.result(), 42);
    EXPECT_EQ(order, (std::vector<std::string>{"spawner", "task"}));

    auto failing = spawn(owned([]() -> Awaitable<int> {
      throw ValueError("bad");
      co_return 0;
    }));
    EXPECT_THROW(co_await failing.wait(), ValueError);
    EXPECT_FALSE(failing.cancelled());
    EXPECT_THROW(failing.result(), ValueError);
  }));
}

TEST(Task, DroppedHandleKeepsRunning) {
  bool finished = false;
  run(owned([&]() -> Awaitable<void> {
    Event done;
    spawn(owned([&]() -> Awaitable<void> {
      co_await sleep(0.001);
      finished = true;
      done.set();
    }));
    co_await done.wait();
  }));
  EXPECT_TRUE(finished);
}

TEST(Run, CancelsTasksLeftWhenMainEnds) {
  bool cleaned_up = false;
  struct OnExit {
    bool* flag;
    ~OnExit() { *flag = true; }
  };
  EXPECT_EQ(run(owned([&]() -> Awaitable<int> {
              spawn(owned([&]() -> Awaitable<void> {
                OnExit guard{&cleaned_up};
                co_await sleep(3600);
              }));
              co_await sleep(0);
              co_return 7;
            })),
            7);
  EXPECT_TRUE(cleaned_up);
}

TEST(Run, ErrorsPropagateAndNestedRunIsRefused) {
  EXPECT_THROW(run(owned([]() -> Awaitable<void> {
                 throw TypeError("x");
                 co_return;
               })),
               TypeError);
  EXPECT_FALSE(loop_running());
  run(owned([]() -> Awaitable<void> {
    EXPECT_TRUE(loop_running());
    bool inner_ran = false;
    auto inner = [&]() -> Awaitable<void> {
      inner_ran = true;
      co_return;
    };
    EXPECT_THROW(run_blocking(inner()), RuntimeError);
    EXPECT_FALSE(inner_ran);
    // A worker thread has no loop of its own, so the blocking twin works there.
    EXPECT_EQ(co_await to_thread([] { return run_blocking([]() -> Awaitable<int> { co_return 5; }()); }), 5);
    co_return;
  }));
  EXPECT_THROW(current_executor(), RuntimeError);
  EXPECT_THROW(spawn(sleep(0)), RuntimeError);
}

TEST(Run, EveryLoopHasAnIdentityOfItsOwn) {
  EXPECT_EQ(current_loop_id(), 0u);
  auto id = []() -> Awaitable<std::uint64_t> { co_return current_loop_id(); };
  const std::uint64_t first = run(id());
  const std::uint64_t second = run(id());  // likely the same address, never the same identity
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
}

TEST(RunOnOwnLoop, HereWithoutALoopOnAWorkerThreadInsideOne) {
  static ContextVar<std::string> who("who", "nobody");
  struct Seen {
    std::thread::id thread;
    std::uint64_t loop;
    std::string who;
  };
  auto look = []() -> Awaitable<Seen> {
    co_await sleep(0);
    co_return Seen{std::this_thread::get_id(), current_loop_id(), who.get()};
  };
  const Seen outside = run_on_own_loop(look());
  EXPECT_EQ(outside.thread, std::this_thread::get_id());
  EXPECT_NE(outside.loop, 0u);

  run(owned([&]() -> Awaitable<void> {
    who.set("caller");
    const std::uint64_t caller_loop = current_loop_id();
    const Seen inside = run_on_own_loop(look());  // blocks this loop until the worker's loop is done
    EXPECT_NE(inside.thread, std::this_thread::get_id());
    EXPECT_NE(inside.loop, caller_loop);
    EXPECT_EQ(inside.who, "caller");
    EXPECT_EQ(current_loop_id(), caller_loop);
    auto fail = []() -> Awaitable<void> {
      throw ValueError("from the worker");
      co_return;
    };
    EXPECT_THROW(run_on_own_loop(fail()), ValueError);
    co_return;
  }));
}

TEST(ToThread, RunsOffTheLoopAndCarriesResultOrError) {
  run(owned([]() -> Awaitable<void> {
    const auto loop_thread = std::this_thread::get_id();
    auto worker = co_await to_thread([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, loop_thread);
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);  // resumed on the loop
    EXPECT_THROW(co_await to_thread([]() -> int { throw ValueError("from worker"); }), ValueError);
  }));
}

// What the jobs of run_on_each_worker saw: how many ran, on how many threads.
std::mutex each_worker_mutex;
std::set<std::thread::id> each_worker_threads;
int each_worker_runs = 0;

void count_this_worker() {
  std::lock_guard lock(each_worker_mutex);
  each_worker_threads.insert(std::this_thread::get_id());
  ++each_worker_runs;
}

int each_worker_count() {
  std::lock_guard lock(each_worker_mutex);
  return each_worker_runs;
}

// Until `done` holds, or a bound that only a regression reaches (the test then fails on what it
// checks next).
template <class Done>
Awaitable<void> until_or_bound(Done done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < bound) co_await sleep(0.001);
}

// The free workers run the work, each on a thread of its own, and are free again at once: a worker
// busy with other work is not waited for, however long the spread.
TEST(ToThread, RunOnEachWorkerReachesTheFreeWorkersWithoutWaitingForABusyOne) {
  run(owned([]() -> Awaitable<void> {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding = false;
    auto hold = [released, &holding] {
      holding = true;
      released.wait();
    };
    Task<void> busy = spawn(to_thread(std::move(hold)));
    co_await until_or_bound([&] { return holding.load(); });
    const int workers = static_cast<int>(detail::run_on_each_worker(count_this_worker, std::chrono::hours(1)));
    co_await until_or_bound([&] { return each_worker_count() >= workers - 1; });
    auto on_a_free_worker = [] { return true; };
    EXPECT_TRUE(co_await wait_for(to_thread(std::move(on_a_free_worker)), 20));
    {
      std::lock_guard lock(each_worker_mutex);
      EXPECT_EQ(each_worker_threads.size(), static_cast<std::size_t>(workers - 1));  // all but the busy one
    }
    release.set_value();
    co_await busy.wait();
  }));
}

// Cancelled while every worker is busy, a job never starts: nor once the workers are free, nor
// while run() drains the loop, which waits for the cancelled jobs already started alone.
TEST(ToThread, AJobCancelledBeforeAWorkerTookItNeverStarts) {
  std::atomic<unsigned> started = 0;
  std::atomic<unsigned> finished = 0;
  std::atomic<int> late_starts = 0;
  run(owned([&]() -> Awaitable<void> {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<Task<void>> tasks;
    for (unsigned i = 0; i < detail::worker_count(); ++i) {
      auto hold = [released, &started, &finished] {
        ++started;
        released.wait();
        ++finished;
      };
      tasks.push_back(spawn(to_thread(std::move(hold))));
    }
    co_await until_or_bound([&] { return started.load() == detail::worker_count(); });
    for (int i = 0; i < 8; ++i) {
      auto late = [&late_starts] { ++late_starts; };
      tasks.push_back(spawn(to_thread(std::move(late))));
    }
    co_await sleep(0);  // every job is on the pool's queue
    for (Task<void>& task : tasks) task.cancel();
    for (Task<void>& task : tasks) EXPECT_THROW(co_await task.wait(), CancelledError);
    release.set_value();
  }));
  EXPECT_EQ(late_starts.load(), 0);
  EXPECT_EQ(finished.load(), started.load());
}

Awaitable<int> after(double seconds, int value, std::vector<int>* finished = nullptr) {
  co_await sleep(seconds);
  if (finished) finished->push_back(value);
  co_return value;
}

Awaitable<int> fail_after(double seconds) {
  co_await sleep(seconds);
  throw ValueError("failed");
}

TEST(Gather, ResultsInOrderOfTheTasks) {
  run(owned([]() -> Awaitable<void> {
    std::vector<Awaitable<int>> work;
    work.push_back(after(0.003, 1));
    work.push_back(after(0.001, 2));
    work.push_back(after(0, 3));
    // Braced lists stay out of co_await expressions: GCC 12 miscompiles them.
    const std::vector<int> expected{1, 2, 3};
    EXPECT_EQ(co_await gather(std::move(work)), expected);
    EXPECT_TRUE((co_await gather(std::vector<Task<int>>())).empty());
  }));
}

TEST(Gather, FirstErrorCancelsAndAwaitsTheOthers) {
  run(owned([]() -> Awaitable<void> {
    std::vector<Task<int>> tasks;
    tasks.push_back(spawn(after(3600, 1)));
    tasks.push_back(spawn(fail_after(0.001)));
    tasks.push_back(spawn(after(3600, 3)));
    EXPECT_THROW(co_await gather(tasks), ValueError);
    EXPECT_TRUE(tasks[0].cancelled());
    EXPECT_TRUE(tasks[2].cancelled());
    EXPECT_FALSE(tasks[1].cancelled());
  }));
}

TEST(Gather, CancelledCallerCancelsAndAwaitsAll) {
  run(owned([]() -> Awaitable<void> {
    std::vector<Task<int>> tasks{spawn(after(3600, 1)), spawn(after(3600, 2))};
    auto gathering = spawn(gather(tasks));
    co_await sleep(0);
    gathering.cancel();
    EXPECT_THROW(co_await gathering.wait(), CancelledError);
    EXPECT_TRUE(tasks[0].cancelled());
    EXPECT_TRUE(tasks[1].cancelled());
  }));
}

TEST(AsCompleted, YieldsInCompletionOrder) {
  run(owned([]() -> Awaitable<void> {
    // Gaps wide enough that a loaded or sanitized run cannot reorder the timers.
    std::vector<Task<int>> tasks{spawn(after(0.2, 1)), spawn(fail_after(0.1)), spawn(after(0, 3))};
    auto stream = as_completed(tasks);
    std::vector<std::string> seen;
    while (auto task = co_await stream.next()) {
      try {
        seen.push_back(std::to_string(co_await task->wait()));
      } catch (const ValueError&) {
        seen.push_back("error");
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "error", "1"}));
  }));
}

// Results in completion order; a raising callback, or the caller's cancellation, ends the tasks
// still running before the error comes out, and what had finished keeps its result.
TEST(ForEachCompleted, FoldsInCompletionOrderAndEndsTheRestOnErrorOrCancellation) {
  run(owned([]() -> Awaitable<void> {
    std::vector<int> seen;
    auto fold = [&seen](const Task<int>& task) { seen.push_back(task.result()); };
    // Gaps wide enough that a loaded or sanitized run cannot reorder the timers.
    std::vector<Task<int>> two{spawn(after(0.2, 1)), spawn(after(0, 2))};
    co_await for_each_completed(two, fold);
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));

    std::vector<Task<int>> tasks{spawn(after(3600, 1)), spawn(fail_after(0)), spawn(after(3600, 3))};
    auto read = [](const Task<int>& task) { task.result(); };
    EXPECT_THROW(co_await for_each_completed(tasks, read), ValueError);
    EXPECT_TRUE(tasks[0].cancelled() && tasks[2].cancelled());

    std::vector<Task<int>> more{spawn(after(0, 4)), spawn(after(3600, 5))};
    auto folding = spawn(for_each_completed(more, read));
    co_await sleep(0.001);
    EXPECT_TRUE(more[0].done());
    folding.cancel();
    EXPECT_THROW(co_await folding.wait(), CancelledError);
    EXPECT_TRUE(more[1].cancelled());
    EXPECT_EQ(more[0].result(), 4);
  }));
}

// Work whose clean-up after a cancellation takes a turn of its own (as closing a connection does):
// it says when it has started and when it has cleaned up, then ends cancelled.
Awaitable<void> cleans_up_slowly(Event& started, bool& cleaned_up) {
  started.set();
  try {
    co_await sleep(3600);
  } catch (const CancelledError&) {
  }
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await sleep(0.01);
  cleaned_up = true;
  throw CancelledError();
}

// Tasks of different result types: the first to end wakes the waiter, and neither the wait nor the
// waiter's own cancellation cancels any of them.
TEST(WaitFirst, WakesOnTheFirstToEndAndCancelsNothing) {
  run(owned([]() -> Awaitable<void> {
    Task<int> slow = spawn(after(3600, 1));
    Channel<std::string> words;
    Task<std::optional<std::string>> next = spawn(words.receive());
    auto waiting = spawn(wait_first(slow, next));
    co_await sleep(0.001);
    EXPECT_FALSE(waiting.done());
    words.push("hello");
    co_await waiting.wait();
    EXPECT_EQ(next.result(), std::optional<std::string>("hello"));
    EXPECT_FALSE(slow.done());
    co_await wait_first(slow, next);  // at once: one of them has ended

    Task<std::optional<std::string>> again = spawn(words.receive());
    auto cancelled = spawn(wait_first(slow, again));
    co_await sleep(0.001);
    cancelled.cancel();
    EXPECT_THROW(co_await cancelled.wait(), CancelledError);
    EXPECT_FALSE(slow.done() || again.done());

    co_await cancel_and_wait(slow, again, next);
    EXPECT_TRUE(slow.cancelled() && again.cancelled());
    EXPECT_EQ(next.result(), std::optional<std::string>("hello"));  // an ended task keeps its result
  }));
}

// The clean-up of a caller that is itself being cancelled: it returns only once the tasks have
// ended, and the caller's cancellation is seen at its next await with checks on.
TEST(CancelAndWait, ACancelledCallerWaitsUntilTheTasksHaveCleanedUp) {
  run(owned([]() -> Awaitable<void> {
    Event started;
    bool cleaned_up = false;
    bool caller_saw_cancellation = false;
    auto caller = spawn(owned([&]() -> Awaitable<void> {
      Task<void> work = spawn(cleans_up_slowly(started, cleaned_up));
      try {
        co_await sleep(3600);
      } catch (const CancelledError&) {
      }
      co_await asio::this_coro::throw_if_cancelled(false);  // else Asio refuses the await below
      co_await cancel_and_wait(work);
      co_await asio::this_coro::throw_if_cancelled(true);
      EXPECT_TRUE(cleaned_up);
      try {
        co_await sleep(0);
      } catch (...) {
        caller_saw_cancellation = is_cancellation(std::current_exception());
      }
    }));
    co_await started.wait();
    caller.cancel();
    co_await caller.wait();  // the caller took its cancellation in
    EXPECT_TRUE(cleaned_up);
    EXPECT_TRUE(caller_saw_cancellation);
  }));
}

TEST(WaitFor, TimeOutCancelsTheWorkAndRaisesTimeoutError) {
  run(owned([]() -> Awaitable<void> {
    bool work_cleaned_up = false;
    struct OnExit {
      bool* flag;
      ~OnExit() { *flag = true; }
    };
    auto slow = [&]() -> Awaitable<int> {
      OnExit guard{&work_cleaned_up};
      co_await sleep(3600);
      co_return 1;
    };
    EXPECT_THROW(co_await wait_for(slow(), 0.001), TimeoutError);
    EXPECT_TRUE(work_cleaned_up);  // cancelled and awaited before the time-out is raised
    EXPECT_EQ(co_await wait_for(after(0, 9), 3600), 9);
    EXPECT_THROW(co_await wait_for(fail_after(0), 3600), ValueError);
  }));
}

// A time past what the clock counts means "never", not "at once"; a negative or NaN one is refused
// before any work starts.
TEST(WaitFor, TimesPastTheClocksRangeNeverExpireAndBadTimesAreRefused) {
  run(owned([]() -> Awaitable<void> {
    const double never = std::numeric_limits<double>::infinity();
    for (double seconds : {never, 1e308, 1e10}) {
      EXPECT_EQ(co_await wait_for(after(0.002, 7), seconds), 7) << seconds;
      Task<void> sleeper = spawn(sleep(seconds));
      co_await sleep(0.002);
      EXPECT_FALSE(sleeper.done()) << seconds;
      sleeper.cancel();
      EXPECT_THROW(co_await sleeper.wait(), CancelledError);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double seconds : {-1.0, -never, nan}) {
      bool started = false;
      auto work = [&]() -> Awaitable<int> {
        started = true;
        co_return 1;
      };
      EXPECT_THROW(co_await wait_for(work(), seconds), ValueError) << seconds;
      EXPECT_FALSE(started);
      EXPECT_THROW(co_await sleep(seconds), ValueError) << seconds;
    }
  }));
}

// The conversion timers of other layers use: exact within the clock's range, saturated past it.
TEST(DurationOf, SaturatesPastTheClocksRangeAndRefusesBadTimes) {
  using Duration = std::chrono::steady_clock::duration;
  const double never = std::numeric_limits<double>::infinity();
  EXPECT_EQ(duration_of(0, "t"), Duration::zero());
  EXPECT_EQ(duration_of(1.5, "t"), std::chrono::milliseconds(1500));
  for (double seconds : {never, 1e308, 9.3e9}) {
    EXPECT_EQ(duration_of(seconds, "t"), Duration::max()) << seconds;
    EXPECT_EQ(deadline_after(seconds, "t"), Deadline::max()) << seconds;
  }
  EXPECT_LT(deadline_after(9e9, "t"), Deadline::max());  // near the range, and no wrap into the past
  EXPECT_GT(deadline_after(9e9, "t"), std::chrono::steady_clock::now());
  try {
    duration_of(-1, "request time-out");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "request time-out must be a non-negative number of seconds, got -1.0");
  }
  EXPECT_THROW(duration_of(std::numeric_limits<double>::quiet_NaN(), "t"), ValueError);
}

// The sum settings' durations take: exact within the clock's range, saturated past it, whatever
// the unit.
TEST(DeadlineAfter, AddsADurationOfAnyUnitWithoutOverflow) {
  using namespace std::chrono;
  const Deadline start = steady_clock::now();
  EXPECT_EQ(deadline_after(start, milliseconds(1500)), start + milliseconds(1500));
  EXPECT_EQ(deadline_after(start, milliseconds::zero()), start);
  EXPECT_EQ(deadline_after(start, milliseconds::max()), Deadline::max());
  EXPECT_EQ(deadline_after(start, hours(24 * 365 * 400)), Deadline::max());  // 400 years
  EXPECT_EQ(deadline_after(start, steady_clock::duration::max()), Deadline::max());
  EXPECT_EQ(deadline_after(Deadline::max(), nanoseconds(1)), Deadline::max());
  const auto headroom = duration_cast<seconds>(Deadline::max() - start) - seconds(1);
  EXPECT_EQ(deadline_after(start, headroom), start + headroom);  // near the range, and no wrap
}

// The work's result is handed on as it is, not copied: a model's answer of many thousand tool calls
// is such a result.
TEST(WaitFor, HandsTheResultOnWithoutACopy) {
  struct Counted {
    int* copies;
    explicit Counted(int* count) : copies(count) {}
    Counted(const Counted& other) : copies(other.copies) { ++*copies; }
    Counted(Counted&&) noexcept = default;
  };
  run(owned([]() -> Awaitable<void> {
    int copies = 0;
    auto make = [&]() -> Awaitable<Counted> { co_return Counted(&copies); };
    const Counted got = co_await wait_for(make(), 3600);
    EXPECT_EQ(got.copies, &copies);
    EXPECT_EQ(copies, 0);
  }));
}

// Work done in slices, a turn of the loop every ITEMS_PER_LOOP_TURN items, lets the loop's other work
// in, its sockets' included: a connection made meanwhile is accepted before the work ends.
TEST(LoopTurns, WorkInSlicesLetsTheLoopsSocketsIn) {
  run(owned([]() -> Awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    bool accepted = false;
    Task<void> accepting = spawn(owned([&]() -> Awaitable<void> {
      tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
      accepted = true;
    }));
    tcp::socket client(executor);
    client.connect(acceptor.local_endpoint());  // the listener's backlog takes it at once
    const std::size_t most = 10000 * ITEMS_PER_LOOP_TURN;
    std::size_t items = 0;
    for (; !accepted && items < most; ++items)
      if (loop_turn_due(items)) co_await next_loop_turn();
    EXPECT_TRUE(accepted);
    co_await accepting.wait();
  }));
}

TEST(WaitFor, CancelledCallerCancelsTheWork) {
  run(owned([]() -> Awaitable<void> {
    Event started;
    bool work_done = false;
    auto caller = spawn(owned([&]() -> Awaitable<void> {
      co_await wait_for(owned([&]() -> Awaitable<void> {
                          started.set();
                          try {
                            co_await sleep(3600);
                          } catch (const CancelledError&) {
                            work_done = true;
                            throw;
                          }
                        }),
                        3600);
    }));
    co_await started.wait();
    caller.cancel();
    EXPECT_THROW(co_await caller.wait(), CancelledError);
    EXPECT_TRUE(work_done);
  }));
}

// Work whose clean-up after a cancellation takes a turn of its own: wait_for and gather return only
// once it is complete.
TEST(WaitFor, CancelledCallerReturnsOnlyOnceTheWorkHasCleanedUp) {
  run(owned([]() -> Awaitable<void> {
    Event started;
    bool cleaned_up = false;
    auto slow_cleanup = [&] { return cleans_up_slowly(started, cleaned_up); };
    auto by_wait_for = spawn(owned([&]() -> Awaitable<void> { co_await wait_for(slow_cleanup(), 3600); }));
    co_await started.wait();
    by_wait_for.cancel();
    EXPECT_THROW(co_await by_wait_for.wait(), CancelledError);
    EXPECT_TRUE(cleaned_up);

    cleaned_up = false;
    started.clear();
    auto by_gather = spawn(owned([&]() -> Awaitable<void> {
      std::vector<Task<void>> tasks{spawn(slow_cleanup())};
      co_await gather(tasks);
    }));
    co_await started.wait();
    by_gather.cancel();
    EXPECT_THROW(co_await by_gather.wait(), CancelledError);
    EXPECT_TRUE(cleaned_up);
  }));
}

TEST(Shield, CallerCancellationLeavesTheWorkRunning) {
  run(owned([]() -> Awaitable<void> {
    Event release;
    Event started;
    bool work_finished = false;
    Task<int> work = spawn(owned([&]() -> Awaitable<int> {
      started.set();
      co_await release.wait();
      work_finished = true;
      co_return 5;
    }));
    auto caller = spawn(owned([&]() -> Awaitable<int> { co_return co_await shield(work); }));
    co_await started.wait();
    co_await sleep(0);
    caller.cancel();
    EXPECT_THROW(co_await caller.wait(), CancelledError);
    EXPECT_FALSE(work.done());
    release.set();
    EXPECT_EQ(co_await work.wait(), 5);
    EXPECT_TRUE(work_finished);
  }));
}

TEST(Shield, StartsEvenWhenTheCallerIsAlreadyCancelled) {
  run(owned([]() -> Awaitable<void> {
    Event started;
    Event ran;
    auto caller = spawn(owned([&]() -> Awaitable<void> {
      started.set();
      bool cancelled = false;
      try {
        co_await sleep(3600);
      } catch (const CancelledError&) {
        cancelled = true;
      }
      EXPECT_TRUE(cancelled);
      // Still cancelled: this await is refused, but the shielded work was started by the call.
      co_await shield(owned([&]() -> Awaitable<void> {
        ran.set();
        co_return;
      }));
    }));
    co_await started.wait();
    caller.cancel();
    EXPECT_THROW(co_await caller.wait(), CancelledError);
    co_await ran.wait();
    EXPECT_TRUE(ran.is_set());
  }));
}

TEST(Mutex, GrantsTheLockFirstComeFirstServed) {
  run(owned([]() -> Awaitable<void> {
    Mutex mutex;
    std::vector<int> order;
    co_await mutex.lock();
    std::vector<Task<void>> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.push_back(spawn(owned([&, i]() -> Awaitable<void> {
        auto guard = co_await mutex.scoped();
        order.push_back(i);
        co_await sleep(0);
      })));
      co_await sleep(0);  // let waiter i queue up before the next one
    }
    // A waiter that gives up leaves the queue without taking a turn.
    auto quitter = spawn(mutex.lock());
    co_await sleep(0);
    quitter.cancel();
    EXPECT_THROW(co_await quitter.wait(), CancelledError);
    mutex.unlock();
    // A newcomer arriving while the lock passes between waiters must queue behind them.
    auto newcomer = spawn(owned([&]() -> Awaitable<void> {
      auto guard = co_await mutex.scoped();
      order.push_back(99);
    }));
    co_await gather(std::move(waiters));
    co_await newcomer.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 99}));
    EXPECT_FALSE(mutex.locked());
    EXPECT_THROW(mutex.unlock(), RuntimeError);
  }));
}

// Two permits among five holders: never more than two hold one, the waiters get theirs in the
// order they asked, a waiter that gives up takes none, and the permits all come back.
TEST(Semaphore, LetsAtMostItsPermitsThroughFirstComeFirstServed) {
  run(owned([]() -> Awaitable<void> {
    Semaphore semaphore(2);
    int inside = 0;
    int most_inside = 0;
    std::vector<int> order;
    Event go;
    std::vector<Task<void>> holders;
    for (int i = 0; i < 5; ++i) {
      holders.push_back(spawn(owned([&, i]() -> Awaitable<void> {
        auto permit = co_await semaphore.scoped();
        order.push_back(i);
        most_inside = std::max(most_inside, ++inside);
        co_await go.wait();
        --inside;
      })));
      co_await sleep(0);  // let holder i queue up before the next one
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(semaphore.available(), 0u);
    // A waiter that gives up leaves the queue without taking a permit.
    auto quitter = spawn(semaphore.acquire());
    co_await sleep(0);
    quitter.cancel();
    EXPECT_THROW(co_await quitter.wait(), CancelledError);
    go.set();
    // A newcomer arriving while the permits pass between waiters must queue behind them.
    auto newcomer = spawn(owned([&]() -> Awaitable<void> {
      auto permit = co_await semaphore.scoped();
      order.push_back(99);
    }));
    co_await gather(std::move(holders));
    co_await newcomer.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_EQ(most_inside, 2);
    EXPECT_EQ(semaphore.available(), 2u);
    EXPECT_THROW(semaphore.release(), RuntimeError);
  }));
  EXPECT_THROW(Semaphore(0), ValueError);
}

TEST(Event, WakesAllWaitersAndStaysSetUntilCleared) {
  run(owned([]() -> Awaitable<void> {
    Event event;
    int woken = 0;
    std::vector<Task<void>> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(spawn(owned([&]() -> Awaitable<void> {
        co_await event.wait();
        ++woken;
      })));
    }
    co_await sleep(0);
    EXPECT_EQ(woken, 0);
    event.set();
    co_await gather(std::move(waiters));
    EXPECT_EQ(woken, 3);
    co_await event.wait();  // set: returns at once
    event.clear();
    EXPECT_FALSE(event.is_set());
    // The flag is read when the wait is awaited, not when it is made.
    auto made_while_clear = event.wait();
    event.set();
    co_await std::move(made_while_clear);
  }));
}

TEST(Channel, BoundedFifoWithClose) {
  run(owned([]() -> Awaitable<void> {
    Channel<int> channel(2);
    std::vector<int> sent;
    auto producer = spawn(owned([&]() -> Awaitable<void> {
      for (int i = 0; i < 5; ++i) {
        co_await channel.send(i);
        sent.push_back(i);
      }
      channel.close();
    }));
    co_await sleep(0);
    EXPECT_EQ(sent.size(), 2u);  // the third send waits while the channel is full
    std::vector<int> received;
    while (auto item = co_await channel.receive()) received.push_back(*item);
    co_await producer.wait();
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(co_await channel.receive(), std::nullopt);
    EXPECT_THROW(co_await channel.send(9), RuntimeError);
    EXPECT_THROW(Channel<int>(0), ValueError);
  }));
}

TEST(Channel, CloseWakesWaitingSendersWithAnError) {
  run(owned([]() -> Awaitable<void> {
    Channel<int> channel(1);
    co_await channel.send(1);
    auto blocked = spawn(channel.send(2));
    co_await sleep(0);
    channel.close();
    EXPECT_THROW(co_await blocked.wait(), RuntimeError);
    EXPECT_EQ(co_await channel.receive(), 1);  // what was sent before the close is still delivered
    EXPECT_EQ(co_await channel.receive(), std::nullopt);
  }));
}

TEST(Channel, UnboundedSendsNeverWaitAndEachItemReachesOneReceiver) {
  run(owned([]() -> Awaitable<void> {
    constexpr int kItems = 1000;
    Channel<int> channel;
    EXPECT_EQ(channel.capacity(), Channel<int>::UNBOUNDED);
    std::vector<int> first, second;
    auto read_into = [&](std::vector<int>& into) {
      return spawn(owned([&channel, &into]() -> Awaitable<void> {
        while (auto item = co_await channel.receive()) into.push_back(*item);
      }));
    };
    auto reader_a = read_into(first);
    auto reader_b = read_into(second);
    co_await sleep(0);  // both readers wait on the empty channel
    for (int i = 0; i < kItems; ++i) co_await channel.send(i);
    EXPECT_EQ(channel.size(), static_cast<size_t>(kItems));  // the sender never waited for a reader
    channel.close();
    co_await reader_a.wait();
    co_await reader_b.wait();
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
    std::vector<int> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    std::vector<int> expected(kItems);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
    EXPECT_THROW(co_await channel.send(kItems), RuntimeError);
  }));
}

TEST(Channel, PushNeverWaitsAndGoesPastTheBound) {
  run(owned([]() -> Awaitable<void> {
    Channel<int> channel(1);
    EXPECT_TRUE(channel.push(1));
    EXPECT_TRUE(channel.push(2));  // a callback cannot wait: the bound only holds back send()
    EXPECT_EQ(channel.size(), 2u);
    auto blocked = spawn(channel.send(3));
    co_await sleep(0);
    EXPECT_FALSE(blocked.done());
    EXPECT_EQ(co_await channel.receive(), 1);
    co_await sleep(0);
    EXPECT_FALSE(blocked.done());  // still two queued: 2, and room for none
    EXPECT_EQ(co_await channel.receive(), 2);
    co_await blocked.wait();
    channel.close();
    EXPECT_FALSE(channel.push(4));  // dropped once closed
    EXPECT_EQ(co_await channel.receive(), 3);
    EXPECT_EQ(co_await channel.receive(), std::nullopt);
  }));
}

TEST(Channel, BoundedByWeightTakesWhatFitsAndAHeavyItemAlone) {
  run(owned([]() -> Awaitable<void> {
    Channel<std::string> channel(Channel<std::string>::UNBOUNDED, 10,
                                 [](const std::string& text) { return text.size(); });
    EXPECT_TRUE(channel.try_send("abcdef"));
    EXPECT_FALSE(channel.try_send("ghijk"));  // 11 past 10: dropped, the channel still open
    EXPECT_FALSE(channel.closed());
    EXPECT_TRUE(channel.try_send("ghij"));
    EXPECT_EQ(channel.weight(), 10u);
    auto blocked = spawn(channel.send("xyz"));
    co_await sleep(0);
    EXPECT_FALSE(blocked.done());
    EXPECT_EQ(co_await channel.receive(), "abcdef");
    co_await blocked.wait();  // 4 + 3 fit
    EXPECT_EQ(channel.weight(), 7u);
    EXPECT_EQ(co_await channel.receive(), "ghij");
    EXPECT_EQ(co_await channel.receive(), "xyz");
    EXPECT_EQ(channel.weight(), 0u);
    EXPECT_TRUE(channel.try_send(std::string(20, 'h')));  // alone in an empty channel
    EXPECT_FALSE(channel.try_send("i"));
    EXPECT_TRUE(channel.push("j"));  // push goes past the bound, by weight too
    EXPECT_EQ(channel.weight(), 21u);
    channel.abandon();
    EXPECT_EQ(channel.weight(), 0u);
    EXPECT_FALSE(channel.try_send("k"));
  }));
}

// close() with an error delivers the items first; cut() drops them and the error comes at once,
// after a close too.
TEST(Channel, CloseWithAnErrorDeliversTheItemsFirstAndCutDropsThem) {
  run(owned([]() -> Awaitable<void> {
    Channel<int> channel;
    channel.push(1);
    channel.push(2);
    channel.close(std::make_exception_ptr(ValueError("the producer failed")));
    channel.close();  // only the first close counts
    EXPECT_EQ(co_await channel.receive(), 1);
    EXPECT_EQ(channel.try_receive(), 2);
    for (int again = 0; again < 2; ++again) {
      EXPECT_THROW(co_await channel.receive(), ValueError);
      EXPECT_THROW(channel.try_receive(), ValueError);
    }

    Channel<std::string> behind(Channel<std::string>::UNBOUNDED, Channel<std::string>::UNBOUNDED,
                                [](const std::string& text) { return text.size(); });
    behind.push("abc");
    behind.push("de");
    EXPECT_EQ(behind.weight_behind_next(), 2u);  // what waits behind the next to go
    behind.cut(std::make_exception_ptr(ValueError("fell behind")));
    behind.cut();  // only the first cut counts
    EXPECT_EQ(behind.weight(), 0u);
    EXPECT_THROW(co_await behind.receive(), ValueError);
    EXPECT_FALSE(behind.push("f"));

    // A consumer may be found too far behind once the producer has closed: what still waits for it
    // is dropped, and the cut's error takes the close's place.
    Channel<int> ended;
    ended.push(3);
    ended.close();
    ended.cut(std::make_exception_ptr(ValueError("fell behind")));
    EXPECT_EQ(ended.size(), 0u);
    EXPECT_THROW(co_await ended.receive(), ValueError);
  }));
}

TEST(Channel, WaitThenTakeHoldsNothingWhileWaiting) {
  run(owned([]() -> Awaitable<void> {
    Channel<std::string> channel;
    std::vector<std::string> seen;
    int woken = 0;
    auto watch = [&]() -> Awaitable<void> {
      for (;;) {
        co_await channel.wait();
        ++woken;
        std::optional<std::string> item = channel.try_receive();
        if (item) {
          seen.push_back(*item);
        } else if (channel.closed()) {
          co_return;
        }  // else another watcher was quicker: wait again
      }
    };
    auto first = spawn(watch());
    auto second = spawn(watch());
    co_await sleep(0);
    EXPECT_EQ(channel.try_receive(), std::nullopt);  // open and empty: none, no error
    EXPECT_EQ(woken, 0);
    channel.push("a");
    channel.push("b");
    channel.push("c");
    co_await sleep(0);
    channel.close();
    co_await first.wait();
    co_await second.wait();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  }));
}

TEST(Channel, AbandonDropsTheItemsAndStopsTheSenders) {
  run(owned([]() -> Awaitable<void> {
    Channel<int> channel(1);
    co_await channel.send(1);
    auto blocked = spawn(channel.send(2));
    co_await sleep(0);
    channel.abandon();
    EXPECT_THROW(co_await blocked.wait(), CancelledError);
    EXPECT_THROW(co_await channel.send(3), CancelledError);
    EXPECT_FALSE(channel.push(4));
    EXPECT_TRUE(channel.closed());
    EXPECT_EQ(channel.size(), 0u);
    EXPECT_EQ(co_await channel.receive(), std::nullopt);
  }));
}

}  // namespace
}  // namespace ornil::rt
