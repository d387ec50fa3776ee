// The memory a server lets the bodies of its requests take at once while it receives and reads
// them, across all its connections (HttpServerOptions::max_body_memory). A body holds a share that
// grows with it, from nothing up to its most: what has arrived of it, as it arrives, then what
// reading it takes once it is in; the share shrinks as its response begins and ends with its
// request. A body that stops arriving holds only what came.
//
// A share that finds no room to grow waits, holding what it has (its body's next bytes wait in the
// socket). Shares that each hold part of the budget must never all wait for more, so room goes by
// the banker's rule for one resource: a share grows only when, after it, the shares at least as
// near their most as it is could each still reach theirs in turn, nearest first, each giving back
// all it holds as it ends. The share nearest its most can so always reach it once what fits is
// free, and a body nearly in is not held up by the many that have barely begun. Waiting shares are
// looked at in the order they came, each given room once the rule lets it. The shares are kept in
// order of how far each is from its most, so the rule costs a walk down a tree of them, not a sort
// of them all: a server with many bodies waiting pays little more for each byte that arrives, and
// for each share that ends, than one with few.
//
// Of the loop thread, as the server is. A waiting share is held by its own timer, as any wait on
// the loop is, so a loop torn down with shares waiting destroys them as it destroys its other waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <random>

#include <boost/asio/steady_timer.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/timeout.hpp"

namespace ornil::rt::detail {

class BodyBudget {
 public:
  class Share;

  // `limit` 0: no bound. `on_ended` runs each time the shares ended since it last ran, by the most
  // each held, reach `ended_mark`, once the shares waiting have been given what now fits. It must
  // not throw.
  BodyBudget(std::size_t limit, std::size_t ended_mark, std::function<void()> on_ended);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A share holding nothing yet, which may grow to `most` bytes: at most the whole budget, so a
  // body that alone would pass it is read alone.
  Share open(std::size_t most);

  // For the end of the loop, whose waits are destroyed rather than resumed: nothing waits from
  // now on, and shares given back touch no timer.
  void close() noexcept;

  std::size_t in_use() const noexcept { return in_use_; }

 private:
  struct Holding {
    std::size_t held = 0;
    std::size_t most = 0;
    std::size_t peak = 0;  // the most it has held
    // Its node in Needs.
    std::uint64_t priority = 0;
    Holding* left = nullptr;
    Holding* right = nullptr;
    std::size_t held_below = 0;   // what it and the shares under it hold
    std::size_t reach_below = 0;  // the largest reach among them, counted within them
  };

  // The open shares in order of their need, how far each is from its most (ties by address), as a
  // treap. A share's reach is its need plus what it and every share after it hold: for the first
  // share of a need, that need plus what the shares at least as far from their most hold.
  class Needs {
   public:
    void insert(Holding& holding) noexcept;
    void erase(const Holding& holding) noexcept;  // before its held or most changes
    // The largest n + H(n) for n up to `need`, where H(n) is what the shares at least n from their
    // most hold.
    std::size_t reach_up_to(std::size_t need) const noexcept;

   private:
    static std::size_t need_of(const Holding& holding) noexcept { return holding.most - holding.held; }
    static std::size_t held_of(const Holding* tree) noexcept { return tree ? tree->held_below : 0; }
    static bool before(const Holding& a, const Holding& b) noexcept;
    static void pull(Holding& node) noexcept;  // its figures from its children's
    static Holding* insert(Holding* tree, Holding& holding) noexcept;
    static Holding* erase(Holding* tree, const Holding& holding) noexcept;
    // The shares of `tree` before `key` into `front`, the others into `back`.
    static void split(Holding* tree, const Holding& key, Holding*& front, Holding*& back) noexcept;
    static Holding* merge(Holding* front, Holding* back) noexcept;

    Holding* root_ = nullptr;
    std::mt19937_64 priorities_{std::random_device{}()};
  };
  struct Waiter {
    Holding& holding;
    std::size_t bytes;
    boost::asio::steady_timer& timer;
    bool queued = true;
    bool granted = false;
  };
  class Place;

  // Whether `holding` may grow to hold `bytes` now, by the rule above.
  bool may_grow(const Holding& holding, std::size_t bytes) const;
  bool try_grow(Holding& holding, std::size_t bytes);  // `bytes` no more than its most
  void grow(Holding& holding, std::size_t bytes) noexcept;
  // Sets what `holding` holds and may hold (in_use_ aside), keeping its place in needs_.
  void set(Holding& holding, std::size_t held, std::size_t most) noexcept;
  Awaitable<bool> grow_to(Holding& holding, std::size_t bytes, Deadline deadline);
  void give_back(std::size_t bytes) noexcept;
  void end(std::list<Holding>::iterator holding) noexcept;
  void grant_waiters() noexcept;  // in the order they came, each that may grow now

  std::size_t limit_;
  std::size_t ended_mark_;
  std::function<void()> on_ended_;
  std::size_t in_use_ = 0;
  std::size_t ended_ = 0;  // the peaks of the shares ended since on_ended last ran
  bool closed_ = false;
  std::list<Holding> holdings_;  // one for each open share
  Needs needs_;                  // the same, while there is a bound
  std::list<Waiter*> waiters_;
};

// Bytes of the budget, given back when the share is destroyed. A share opened by BodyBudget::open
// is open until then; a default one holds nothing and never grows.
class BodyBudget::Share {
 public:
  Share() = default;
  Share(Share&& other) noexcept;
  Share& operator=(Share&& other) noexcept;
  ~Share() { close(); }

  explicit operator bool() const noexcept { return budget_ != nullptr; }

  // Grows to hold `bytes` (no more than its most): at once when the budget's rule lets it, else
  // once it does. True once it holds them; false when `deadline` comes first. CancelledError when
  // cancelled while waiting. It holds what it held before meanwhile, and after a failure.
  Awaitable<bool> grow_to(std::size_t bytes, Deadline deadline);
  // The same without waiting: false, and nothing more held, when the rule does not let it now.
  bool try_grow_to(std::size_t bytes);
  // Lowers its most to `most` (not below what it holds): the rest of the way it had to go.
  void limit_to(std::size_t most) noexcept;
  // Gives back what it holds past `bytes`, and grows no more; the share ends at 0.
  void shrink_to(std::size_t bytes) noexcept;

  std::size_t bytes() const noexcept { return budget_ ? holding_->held : 0; }
  std::size_t most() const noexcept { return budget_ ? holding_->most : 0; }

 private:
  friend class BodyBudget;
  Share(BodyBudget& budget, std::list<Holding>::iterator holding) noexcept
      : budget_(&budget), holding_(holding) {}
  void close() noexcept;

  BodyBudget* budget_ = nullptr;
  std::list<Holding>::iterator holding_;
};

}  // namespace ornil::rt::detail
