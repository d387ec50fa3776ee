/*
 * Checks that a context variable's value stays with the task that set it, whichever way the task
 * suspends and resumes. Coroutine lambdas go through `owned`, so their captures outlive the
 * statement that starts them, and `run` drives the outermost one. A spawned task works on a copy
 * of the context taken at its creation, so its writes stay inside it. A stream and the work under
 * `wait_for` run in their caller's context instead, so what they write is seen outside.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace ornil::rt {
namespace {

using testing::owned;

// One variable shared by several tests and living until the program ends. Writes made inside `run`
// do not leave it, so each test starts from "nobody" again.
ContextVar<std::string>& owner_var() {
  static ContextVar<std::string> var("owner", "nobody");
  return var;
}

TEST(ContextVar, DefaultSetGetAndReset) {
  ContextVar<int> with_default("with_default", 1);
  ContextVar<int> without_default("without_default");
  EXPECT_EQ(with_default.get(), 1);
  EXPECT_THROW(without_default.get(), KeyError);
  EXPECT_EQ(without_default.name(), "without_default");

  auto first = without_default.set(5);
  EXPECT_EQ(first.old_value(), std::nullopt);
  auto second = without_default.set(6);
  EXPECT_EQ(second.old_value(), 5);
  EXPECT_EQ(without_default.get(), 6);
  // Tokens are undone newest first: 6 goes back to 5, and `first` then goes back to having no
  // value.
  without_default.reset(second);
  EXPECT_EQ(without_default.get(), 5);
  EXPECT_THROW(without_default.reset(second), RuntimeError);  // a token works once
  without_default.reset(first);
  EXPECT_THROW(without_default.get(), KeyError);  // back to no value at all
}

TEST(ContextVar, ResetRefusesTokensOfOtherVariablesAndContexts) {
  ContextVar<int> a("a", 0);
  ContextVar<int> b("b", 0);
  auto token_of_a = a.set(1);
  try {
    b.reset(token_of_a);
    ADD_FAILURE() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("different ContextVar"), std::string::npos);
  }
  // The refused reset did not use the token up, so it still works on its own variable.
  a.reset(token_of_a);

  run(owned([&]() -> Awaitable<void> {
    auto token = a.set(2);
    // The child has a copy of the context, so it sees the value 2, but the token belongs to the
    // parent's context and is refused here.
    auto child = spawn(owned([&]() -> Awaitable<void> {
      try {
        a.reset(token);
        ADD_FAILURE() << "expected ValueError";
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "<Token var=<ContextVar name='a'>> was created in a different Context");
      }
      co_return;
    }));
    co_await child.wait();
    a.reset(token);  // still fine in the context that made it
    EXPECT_EQ(a.get(), 0);
  }));
}

TEST(ContextVar, TasksCopyAtCreationAndChildWritesStayInTheChild) {
  run(owned([]() -> Awaitable<void> {
    auto& var = owner_var();
    ContextVar<std::shared_ptr<std::vector<int>>> shared("shared", nullptr);
    // Set before the spawn, so that the child's copy of the context holds a pointer to the same
    // vector.
    shared.set(std::make_shared<std::vector<int>>());
    var.set("parent");
    // Holds the child back until the parent has changed the variable. Reading "parent" then proves
    // that the copy was taken at creation, not when the child first ran.
    Event go;
    std::string seen_by_child;
    auto child = spawn(owned([&]() -> Awaitable<void> {
      co_await go.wait();
      seen_by_child = var.get();
      var.set("child");
      shared.get()->push_back(1);  // one object, shared by both contexts
    }));
    // Waits for the child first, so the child's write has already happened when this task reads.
    auto sibling = spawn(owned([&]() -> Awaitable<void> {
      co_await child.wait();
      EXPECT_EQ(var.get(), "parent");  // never the child's write
    }));
    var.set("parent changed after spawn");
    go.set();
    co_await child.wait();
    co_await sibling.wait();
    EXPECT_EQ(seen_by_child, "parent");  // the value when the child was created
    EXPECT_EQ(var.get(), "parent changed after spawn");
    EXPECT_EQ(shared.get()->size(), 1u);
  }));
  EXPECT_EQ(owner_var().get(), "nobody");  // the main task's writes stay inside run()
}

// Each kind of resumption point; both tasks go through it at the same time, so their resumptions
// interleave on the loop thread.
struct Interleaving {
  Mutex mutex;
  Event event;
  // One channel for each direction, so neither task can receive the value it sent itself.
  Channel<int> to_b{1};
  Channel<int> to_a{1};
  std::vector<std::string> log;
};

struct ResumptionCase {
  const char* name;
  // `is_a` picks the role where the two tasks must act differently, as sender and receiver do.
  std::function<Awaitable<void>(Interleaving&, bool is_a)> wait;
};

AsyncStream<int> one_item() {
  co_await sleep(0);
  co_yield 1;
}

const std::vector<ResumptionCase>& resumption_cases() {
  static const std::vector<ResumptionCase> cases = {
      {"sleep", [](Interleaving&, bool) -> Awaitable<void> { co_await sleep(0.001); }},
      {"asio timer",
       [](Interleaving&, bool) -> Awaitable<void> {
         // Waits through Asio directly, so the resumption does not pass through the runtime's own
         // `sleep`.
         boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                         std::chrono::milliseconds(1));
         co_await timer.async_wait(boost::asio::use_awaitable);
       }},
      {"channel",
       [](Interleaving& s, bool is_a) -> Awaitable<void> {
         // The roles mirror each other: a sends and then receives, b receives and then sends. If
         // both received first, neither would go on.
         if (is_a) {
           co_await s.to_b.send(1);
           (void)co_await s.to_a.receive();
         } else {
           (void)co_await s.to_b.receive();
           co_await s.to_a.send(1);
         }
       }},
      {"mutex",
       [](Interleaving& s, bool) -> Awaitable<void> {
         // The guard is held across a suspension, so the other task can find the mutex taken and
         // have to wait for it.
         auto guard = co_await s.mutex.scoped();
         co_await sleep(0);
       }},
      {"event",
       [](Interleaving& s, bool is_a) -> Awaitable<void> {
         if (is_a) {
           co_await s.event.wait();
         } else {
           // Gives a a turn to start waiting before the event is set.
           co_await sleep(0);
           s.event.set();
           co_await sleep(0);
         }
       }},
      {"child task",
       [](Interleaving&, bool is_a) -> Awaitable<void> {
         // The child overwrites its own copy; the check after this case shows that the parent's
         // value survived.
         co_await spawn(owned([is_a]() -> Awaitable<void> {
           owner_var().set(is_a ? "child of a" : "child of b");
           co_await sleep(0);
         })).wait();
       }},
      {"to_thread",
       [](Interleaving&, bool) -> Awaitable<void> {
         EXPECT_EQ(co_await to_thread([] { return owner_var().get(); }), "nobody");  // workers have their own
       }},
      {"stream",
       [](Interleaving&, bool) -> Awaitable<void> {
         auto stream = one_item();
         (void)co_await stream.next();
       }},
  };
  return cases;
}

Awaitable<void> check_every_resumption(Interleaving& shared, bool is_a) {
  const std::string me = is_a ? "a" : "b";
  owner_var().set(me);
  for (const auto& c : resumption_cases()) {
    co_await c.wait(shared, is_a);
    // Both tasks run on the loop thread, so the log needs no lock.
    shared.log.push_back(me);
    EXPECT_EQ(owner_var().get(), me) << "after " << c.name;
  }
}

TEST(ContextVar, InterleavedTasksNeverSeeEachOthersValues) {
  run(owned([]() -> Awaitable<void> {
    // Both tasks hold a reference to this, so it must stay alive until both have been awaited
    // below.
    Interleaving shared;
    owner_var().set("main");
    auto a = spawn(check_every_resumption(shared, true));
    auto b = spawn(check_every_resumption(shared, false));
    co_await a.wait();
    co_await b.wait();
    EXPECT_EQ(owner_var().get(), "main");
    // The two tasks really alternated rather than running one after the other.
    int switches = 0;
    // Counts neighbours that differ: a, b, b, a has two switches. Eight cases for each task make
    // 16 entries; tasks run one after the other would give a single switch, full alternation 15.
    for (std::size_t i = 1; i < shared.log.size(); ++i) switches += shared.log[i] != shared.log[i - 1];
    EXPECT_GT(switches, 4);
  }));
}

AsyncStream<std::string> reads_owner() {
  co_yield owner_var().get();
  co_await sleep(0);
  co_yield owner_var().get();
  owner_var().set("written by the stream");
  co_yield owner_var().get();
}

TEST(ContextVar, StreamRunsInItsConsumersContext) {
  run(owned([]() -> Awaitable<void> {
    auto stream = reads_owner();
    // The stream's body starts only at the first `next()`, so it reads this value and not the one
    // from its creation.
    owner_var().set("consumer");  // after creation, before the first next()
    EXPECT_EQ(co_await stream.next(), "consumer");
    // Writes its own copy while the stream is suspended between two items, which must not show in
    // the stream's next read.
    auto other = spawn(owned([]() -> Awaitable<void> {
      owner_var().set("other task");
      co_await sleep(0);
    }));
    EXPECT_EQ(co_await stream.next(), "consumer");
    co_await other.wait();
    EXPECT_EQ(co_await stream.next(), "written by the stream");
    EXPECT_EQ(owner_var().get(), "written by the stream");  // as the host's generators do
  }));
}

TEST(ContextVar, WaitForWorkSharesTheCallersContext) {
  run(owned([]() -> Awaitable<void> {
    owner_var().set("caller");
    // The token is made inside the awaited work and used outside it. Had the work run in a spawned
    // task, with a context of its own, the reset below would throw ValueError.
    auto token = co_await wait_for(owned([]() -> Awaitable<Token<std::string>> {
                                     EXPECT_EQ(owner_var().get(), "caller");
                                     co_return owner_var().set("inner");
                                   }),
                                   3600);
    EXPECT_EQ(owner_var().get(), "inner");
    owner_var().reset(token);  // made in this very context
    EXPECT_EQ(owner_var().get(), "caller");
  }));
}

}  // namespace
}  // namespace ornil::rt
