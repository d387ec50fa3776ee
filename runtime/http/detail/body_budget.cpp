#include "runtime/http/detail/body_budget.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/value/errors.hpp"

namespace ornil::rt::detail {

namespace asio = boost::asio;

// A waiter's place in the queue, left however its wait ends (granted, timed out, cancelled, or its
// coroutine destroyed): the takers behind it may fit once it has gone.
class BodyBudget::Place {
 public:
  Place(BodyBudget& budget, Waiter& waiter) : budget_(budget), waiter_(waiter) {
    position_ = budget.waiters_.insert(budget.waiters_.end(), &waiter);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    if (!waiter_.queued) return;
    budget_.waiters_.erase(position_);
    budget_.grant_waiters();
  }

 private:
  BodyBudget& budget_;
  Waiter& waiter_;
  std::list<Waiter*>::iterator position_;
};

BodyBudget::BodyBudget(std::size_t limit, std::size_t ended_mark, std::function<void()> on_ended)
    : limit_(limit), ended_mark_(ended_mark), on_ended_(std::move(on_ended)) {}

Awaitable<std::optional<BodyBudget::Share>> BodyBudget::take(std::size_t bytes, Deadline deadline) {
  if (limit_ != 0) bytes = std::min(bytes, limit_);
  if (limit_ == 0 || (waiters_.empty() && in_use_ + bytes <= limit_)) {
    in_use_ += bytes;
    co_return Share(*this, bytes);
  }
  if (closed_) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  Waiter waiter{bytes, timer};
  boost::system::error_code ec;
  {
    Place place(*this, waiter);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Counted as the waiter was woken.
  if (waiter.granted) co_return Share(*this, bytes);
  if (ec == asio::error::operation_aborted) throw CancelledError();
  co_return std::nullopt;
}

void BodyBudget::close() noexcept {
  closed_ = true;
  for (Waiter* waiter : waiters_) waiter->queued = false;
  waiters_.clear();
}

void BodyBudget::give_back(std::size_t bytes, std::size_t ended) noexcept {
  in_use_ -= bytes;
  if (closed_) return;
  grant_waiters();
  ended_ += ended;
  if (ended_ >= ended_mark_) {
    ended_ = 0;
    if (on_ended_) on_ended_();
  }
}

void BodyBudget::grant_waiters() noexcept {
  while (!closed_ && !waiters_.empty() && in_use_ + waiters_.front()->bytes <= limit_) {
    Waiter& waiter = *waiters_.front();
    waiters_.pop_front();
    waiter.queued = false;
    waiter.granted = true;
    in_use_ += waiter.bytes;
    waiter.timer.cancel();
  }
}

void BodyBudget::Share::shrink_to(std::size_t bytes) noexcept {
  if (!budget_ || bytes >= bytes_) return;
  const std::size_t returned = bytes_ - bytes;
  bytes_ = bytes;
  BodyBudget* budget = budget_;
  if (bytes_ == 0) budget_ = nullptr;
  budget->give_back(returned, bytes_ == 0 ? taken_ : 0);
}

}  // namespace ornil::rt::detail
