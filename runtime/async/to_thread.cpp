#include "runtime/async/to_thread.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/detail/pending_ops.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt::detail {

unsigned worker_count() { return std::min(32u, std::max(1u, std::thread::hardware_concurrency()) + 4u); }

namespace {

namespace asio = boost::asio;

// The workers running a job of run_on_worker's now: run_on_each_worker waits for none of them.
std::atomic<unsigned> busy_workers{0};

asio::thread_pool& worker_pool() {
  // Work on a worker may use OpenSSL (a blocking HTTPS exchange, a UUID): set up before the pool, its
  // clean-up at exit comes after the pool's destruction has ended the workers, each freeing its
  // OpenSSL state as it ends.
  static const bool openssl_first = (crypto::set_up_library(), true);
  (void)openssl_first;
  static asio::thread_pool pool(worker_count());
  return pool;
}

// Shared by the worker and the caller's side. A worker takes the job by moving it from queued to
// started; a cancellation that comes first moves it to dropped, and the job never starts. The
// handler and `resumed` are touched on the loop only; `work` and `loop` by the side that moved the
// job out of queued.
struct Job {
  enum State { queued, started, dropped };

  std::function<void()> work;
  asio::any_completion_handler<void(boost::system::error_code)> handler;
  asio::any_io_executor loop;  // keeps the loop running until the job is dropped or has reported back
  std::atomic<State> state{queued};
  bool resumed = false;

  void resume(boost::system::error_code ec) {
    if (resumed) return;
    resumed = true;
    asio::post(loop, asio::append(std::move(handler), ec));
  }

  // On the loop, when the caller is cancelled: a job no worker has taken yet is dropped, with its
  // hold on the loop and the function's captures; one already started runs on to its end.
  void cancel() {
    State expected = queued;
    const bool drop = state.compare_exchange_strong(expected, dropped);
    resume(asio::error::operation_aborted);
    if (!drop) return;
    work = nullptr;
    loop = asio::any_io_executor();
  }
};

}  // namespace

Awaitable<void> run_on_worker(std::function<void()> work) {
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [](auto handler, std::function<void()> work) {
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        job->loop = asio::prefer(asio::get_associated_executor(handler, fallback_executor()),
                                 asio::execution::outstanding_work.tracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::any_completion_handler<void(boost::system::error_code)> erased(std::move(handler));
        job->handler.swap(erased);  // Boost 1.81's move assignment of an erased handler recurses forever
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Job>(job)](asio::cancellation_type_t) {
            if (auto j = weak.lock()) j->cancel();
          });
        }
        asio::post(worker_pool(), [job] {
          Job::State expected = Job::queued;
          if (!job->state.compare_exchange_strong(expected, Job::started)) return;  // dropped
          busy_workers.fetch_add(1, std::memory_order_relaxed);
          job->work();
          busy_workers.fetch_sub(1, std::memory_order_relaxed);
          auto loop = job->loop;
          asio::post(loop, [job = std::move(job)] { job->resume({}); });
        });
      },
      token, std::move(work));
  if (ec) throw CancelledError();
}

unsigned run_on_each_worker(void (*work)(), std::chrono::milliseconds spread) {
  struct Round {
    std::mutex mutex;
    std::condition_variable all_started;
    unsigned started = 0;
    unsigned workers = worker_count();
    std::chrono::steady_clock::time_point until;
  };
  auto round = std::make_shared<Round>();
  round->until = std::chrono::steady_clock::now() + spread;
  for (unsigned i = 0; i < round->workers; ++i) {
    asio::post(worker_pool(), [round, work] {
      work();
      // Held here, this worker takes no other job of the round, which a free worker will take.
      std::unique_lock lock(round->mutex);
      ++round->started;
      round->all_started.notify_all();
      round->all_started.wait_until(lock, round->until, [&] {
        return round->started + busy_workers.load(std::memory_order_relaxed) >= round->workers;
      });
    });
  }
  return round->workers;
}

}  // namespace ornil::rt::detail
