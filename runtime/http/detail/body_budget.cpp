#include "runtime/http/detail/body_budget.hpp"

#include <algorithm>
#include <limits>
#include <utility>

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

// The bound is kept to half of what a size can count, so that a need and what shares hold, summed,
// never wrap: a bound past it is none in practice.
BodyBudget::BodyBudget(std::size_t limit, std::size_t ended_mark, std::function<void()> on_ended)
    : limit_(std::min(limit, std::numeric_limits<std::size_t>::max() / 2)),
      ended_mark_(ended_mark),
      on_ended_(std::move(on_ended)) {}

BodyBudget::Share BodyBudget::open(std::size_t most) {
  if (limit_ != 0) most = std::min(most, limit_);
  auto holding = holdings_.insert(holdings_.end(), Holding{0, most, 0});
  if (limit_ != 0) needs_.insert(*holding);
  return Share(*this, holding);
}

bool BodyBudget::may_grow(const Holding& holding, std::size_t bytes) const {
  if (limit_ == 0) return true;
  const std::size_t more = bytes - holding.held;
  if (more > limit_ - in_use_) return false;
  const std::size_t need = holding.most - bytes;
  // One that reaches its most leaves the rest nothing more to wait for.
  if (need == 0) return true;
  // Each share no farther from its most than this one will be must be able to reach it with the
  // room left by the shares at least as far from theirs: they end after it. This one counts among
  // those for each of them, and for itself; needs_ still has it where it stands, `more` bytes short.
  return needs_.reach_up_to(need) <= limit_ - more;
}

void BodyBudget::grow(Holding& holding, std::size_t bytes) noexcept {
  in_use_ += bytes - holding.held;
  set(holding, bytes, holding.most);
  holding.peak = std::max(holding.peak, bytes);
}

void BodyBudget::set(Holding& holding, std::size_t held, std::size_t most) noexcept {
  if (limit_ != 0) needs_.erase(holding);
  holding.held = held;
  holding.most = most;
  if (limit_ != 0) needs_.insert(holding);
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
  if (limit_ != 0) needs_.erase(*holding);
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

void BodyBudget::Needs::insert(Holding& holding) noexcept {
  holding.priority = priorities_();
  holding.left = holding.right = nullptr;
  pull(holding);
  root_ = insert(root_, holding);
}

void BodyBudget::Needs::erase(const Holding& holding) noexcept { root_ = erase(root_, holding); }

std::size_t BodyBudget::Needs::reach_up_to(std::size_t need) const noexcept {
  // The shares of a need up to `need` come first in the order. `after` is what the shares after
  // the subtree being walked hold; once the walk ends, what those farther than `need` hold.
  std::size_t reach = 0;
  std::size_t after = 0;
  for (const Holding* node = root_; node;) {
    const std::size_t from_node = node->held + held_of(node->right) + after;
    if (need_of(*node) <= need) {
      reach = std::max(reach, need_of(*node) + from_node);
      if (node->left) reach = std::max(reach, node->left->reach_below + from_node);
      node = node->right;
    } else {
      after = from_node;
      node = node->left;
    }
  }
  // `need` itself: when a share has it, the first of them counted that already.
  return std::max(reach, need + after);
}

bool BodyBudget::Needs::before(const Holding& a, const Holding& b) noexcept {
  if (need_of(a) != need_of(b)) return need_of(a) < need_of(b);
  return std::less<const Holding*>()(&a, &b);
}

void BodyBudget::Needs::pull(Holding& node) noexcept {
  const std::size_t from_node = node.held + held_of(node.right);
  node.held_below = held_of(node.left) + from_node;
  node.reach_below = need_of(node) + from_node;
  if (node.left) node.reach_below = std::max(node.reach_below, node.left->reach_below + from_node);
  if (node.right) node.reach_below = std::max(node.reach_below, node.right->reach_below);
}

BodyBudget::Holding* BodyBudget::Needs::insert(Holding* tree, Holding& holding) noexcept {
  if (!tree) return &holding;
  if (holding.priority > tree->priority) {
    split(tree, holding, holding.left, holding.right);
    pull(holding);
    return &holding;
  }
  if (before(holding, *tree))
    tree->left = insert(tree->left, holding);
  else
    tree->right = insert(tree->right, holding);
  pull(*tree);
  return tree;
}

BodyBudget::Holding* BodyBudget::Needs::erase(Holding* tree, const Holding& holding) noexcept {
  if (tree == &holding) return merge(tree->left, tree->right);
  if (before(holding, *tree))
    tree->left = erase(tree->left, holding);
  else
    tree->right = erase(tree->right, holding);
  pull(*tree);
  return tree;
}

void BodyBudget::Needs::split(Holding* tree, const Holding& key, Holding*& front, Holding*& back) noexcept {
  if (!tree) {
    front = back = nullptr;
    return;
  }
  if (before(*tree, key)) {
    split(tree->right, key, tree->right, back);
    front = tree;
  } else {
    split(tree->left, key, front, tree->left);
    back = tree;
  }
  pull(*tree);
}

BodyBudget::Holding* BodyBudget::Needs::merge(Holding* front, Holding* back) noexcept {
  if (!front) return back;
  if (!back) return front;
  if (front->priority > back->priority) {
    front->right = merge(front->right, back);
    pull(*front);
    return front;
  }
  back->left = merge(front, back->left);
  pull(*back);
  return back;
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
  budget_->set(*holding_, holding_->held, std::max(most, holding_->held));
  budget_->grant_waiters();  // the shares it now comes before may be free to grow
}

void BodyBudget::Share::shrink_to(std::size_t bytes) noexcept {
  if (!budget_) return;
  if (bytes == 0) {
    close();
    return;
  }
  Holding& holding = *holding_;
  const std::size_t held = holding.held;
  budget_->set(holding, std::min(held, bytes), std::min(held, bytes));
  if (bytes >= held) {
    budget_->grant_waiters();
    return;
  }
  budget_->give_back(held - bytes);
}

void BodyBudget::Share::close() noexcept {
  if (!budget_) return;
  BodyBudget* budget = std::exchange(budget_, nullptr);
  budget->end(holding_);
}

}  // namespace ornil::rt::detail
