// Reading a request body on the loop or off it by its size (rt::parse_body).
#include "runtime/http/parse_body.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace ornil::rt {
namespace {

using testing::owned;

// Long enough for a loop that is never free to show as a failure rather than a hang.
constexpr auto kNoLoopGuard = std::chrono::seconds(60);

TEST(ParseBody, ASmallBodyIsReadOnTheLoopAndALargeOneOffItWhileTheLoopGoesOn) {
  run(owned([]() -> Awaitable<void> {
    const std::thread::id loop_thread = std::this_thread::get_id();
    auto reader_thread = [](std::string_view) { return std::this_thread::get_id(); };
    const std::string small(kBodyParsedOffLoopBytes - 1, 'x');
    EXPECT_EQ(co_await parse_body(small, reader_thread), loop_thread);

    // The large body's reader waits for the loop to run something else: only off the loop can it.
    auto loop_ran = std::make_shared<std::promise<void>>();
    std::shared_future<void> loop_has_run = loop_ran->get_future().share();
    auto read = [loop_has_run](std::string_view text) {
      const bool loop_free = loop_has_run.wait_for(kNoLoopGuard) == std::future_status::ready;
      return std::make_pair(loop_free, std::string(text));
    };
    const std::string body(kBodyParsedOffLoopBytes, 'y');
    Task<std::pair<bool, std::string>> reading = spawn(parse_body(body, read));
    auto other_work = [](std::shared_ptr<std::promise<void>> ran) -> Awaitable<void> {
      ran->set_value();
      co_return;
    };
    co_await spawn(other_work(loop_ran)).wait();
    const auto [loop_free, text] = co_await reading.wait();
    EXPECT_TRUE(loop_free);
    EXPECT_EQ(text, body);
  }));
}

TEST(ParseBody, AReaderCancelledMeanwhileLeavesTheWorkerItsOwnCopyOfTheBody) {
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto read_bytes = std::make_shared<std::atomic<size_t>>(0);
  run(owned([&]() -> Awaitable<void> {
    auto body = std::make_unique<std::string>(kBodyParsedOffLoopBytes, 'z');
    auto read = [released = release->get_future().share(), started, read_bytes](std::string_view text) {
      *started = true;
      released.wait();
      *read_bytes = static_cast<size_t>(std::count(text.begin(), text.end(), 'z'));
      return 0;
    };
    Task<int> reading = spawn(parse_body(*body, read));
    while (!*started) co_await sleep(0);
    reading.cancel();
    EXPECT_THROW(co_await reading.wait(), CancelledError);
    // The request a cancelled handler had is gone, and its memory may hold anything by now.
    body->assign(body->size(), 'w');
    body.reset();
    release->set_value();
  }));
  // The loop has waited for the worker, which read its copy whole.
  EXPECT_EQ(*read_bytes, kBodyParsedOffLoopBytes);
}

}  // namespace
}  // namespace ornil::rt
