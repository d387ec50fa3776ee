#include "runtime/http/detail/body_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/value/errors.hpp"

namespace ornil::rt::detail {

namespace asio = boost::asio;

// A waiter's place in the queue, left however its wait ends (granted, timed out, cancelled, or its
// coroutine destroyed): the shares behind it may grow once it has gone.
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

BodyBudget::Share BodyBudget::open(std::size_t most) {
  if (limit_ != 0) most = std::min(most, limit_);
  return Share(*this, holdings_.insert(holdings_.end(), Holding{0, most, 0}));
}

bool BodyBudget::may_grow(const Holding& holding, std::size_t bytes) const {
  if (limit_ == 0) return true;
  if (bytes - holding.held > limit_ - in_use_) return false;
  const std::size_t need = holding.most - bytes;
  // One that reaches its most leaves the rest nothing more to wait for.
  if (need == 0) return true;
  struct Grower {
    std::size_t need;
    std::size_t held;
  };
  std::vector<Grower> growers;
  for (const Holding& other : holdings_) {
    const std::size_t held = &other == &holding ? bytes : other.held;
    if (other.most > held) growers.push_back({other.most - held, held});
  }
  std::sort(growers.begin(), growers.end(), [](const Grower& a, const Grower& b) { return a.need < b.need; });
  // Each share no farther from its most than this one must be able to reach it with the room left
  // by the shares at least as far from theirs: they end after it.
  std::size_t behind = 0;
  for (auto grower = growers.rbegin(); grower != growers.rend(); ++grower) {
    behind += grower->held;
    if (grower->need <= need && grower->need > limit_ - behind) return false;
  }
  return true;
}

void BodyBudget::grow(Holding& holding, std::size_t bytes) noexcept {
  in_use_ += bytes - holding.held;
  holding.held = bytes;
  holding.peak = std::max(holding.peak, bytes);
}

bool BodyBudget::try_grow(Holding& holding, std::size_t bytes) {
  if (bytes <= holding.held) return true;
  if (!may_grow(holding, bytes)) return false;
  grow(holding, bytes);
  return true;
}

Awaitable<bool> BodyBudget::grow_to(Holding& holding, std::size_t bytes, Deadline deadline) {
  bytes = std::min(bytes, holding.most);
  if (try_grow(holding, bytes)) co_return true;
  if (closed_) co_return false;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  Waiter waiter{holding, bytes, timer};
  boost::system::error_code ec;
  {
    Place place(*this, waiter);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Counted as the waiter was woken.
  if (waiter.granted) co_return true;
  if (ec == asio::error::operation_aborted) throw CancelledError();
  co_return false;
}

void BodyBudget::close() noexcept {
  closed_ = true;
  for (Waiter* waiter : waiters_) waiter->queued = false;
  waiters_.clear();
}

void BodyBudget::give_back(std::size_t bytes) noexcept {
  in_use_ -= bytes;
  grant_waiters();
}

void BodyBudget::end(std::list<Holding>::iterator holding) noexcept {
  const std::size_t held = holding->held;
  const std::size_t peak = holding->peak;
  holdings_.erase(holding);
  give_back(held);
  if (closed_) return;
  ended_ += peak;
  if (ended_ >= ended_mark_) {
    ended_ = 0;
    if (on_ended_) on_ended_();
  }
}

void BodyBudget::grant_waiters() noexcept {
  if (closed_) return;
  for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
    Waiter& w = **waiter;
    if (!may_grow(w.holding, w.bytes)) {
      ++waiter;
      continue;
    }
    waiter = waiters_.erase(waiter);
    w.queued = false;
    w.granted = true;
    grow(w.holding, w.bytes);
    w.timer.cancel();
  }
}

BodyBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), holding_(other.holding_) {}

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    close();
    budget_ = std::exchange(other.budget_, nullptr);
    holding_ = other.holding_;
  }
  return *this;
}

Awaitable<bool> BodyBudget::Share::grow_to(std::size_t bytes, Deadline deadline) {
  if (!budget_) co_return false;
  co_return co_await budget_->grow_to(*holding_, bytes, deadline);
}

bool BodyBudget::Share::try_grow_to(std::size_t bytes) {
  return budget_ && budget_->try_grow(*holding_, std::min(bytes, holding_->most));
}

void BodyBudget::Share::limit_to(std::size_t most) noexcept {
  if (!budget_ || most >= holding_->most) return;
  holding_->most = std::max(most, holding_->held);
  budget_->grant_waiters();  // the shares it now comes before may be free to grow
}

void BodyBudget::Share::shrink_to(std::size_t bytes) noexcept {
  if (!budget_) return;
  if (bytes == 0) {
    close();
    return;
  }
  Holding& holding = *holding_;
  holding.most = std::min(holding.held, bytes);
  if (bytes >= holding.held) {
    budget_->grant_waiters();
    return;
  }
  const std::size_t returned = holding.held - bytes;
  holding.held = bytes;
  budget_->give_back(returned);
}

void BodyBudget::Share::close() noexcept {
  if (!budget_) return;
  BodyBudget* budget = std::exchange(budget_, nullptr);
  budget->end(holding_);
}

}  // namespace ornil::rt::detail
