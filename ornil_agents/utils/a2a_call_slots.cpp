#include "ornil_agents/utils/a2a_call_slots.hpp"

#include "ornil_agents/utils/delegation_depth.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

// The slots of one loop at one depth, used on that loop only; `calls` (under the table's mutex)
// counts the calls holding or waiting for one, and the level goes with the last of them.
struct A2ACallSlots::Level {
  explicit Level(std::size_t slots) : slots(slots) {}
  rt::Semaphore slots;
  std::size_t calls = 0;
};

struct A2ACallSlots::Table {
  mutable std::mutex mutex;
  std::map<Key, std::shared_ptr<Level>> levels;
};

A2ACallSlots::A2ACallSlots() : table_(std::make_shared<Table>()) {}

A2ACallSlots::Slot& A2ACallSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    table_ = std::move(other.table_);
    key_ = other.key_;
    level_ = std::move(other.level_);
    permit_ = std::move(other.permit_);
  }
  return *this;
}

void A2ACallSlots::Slot::release() noexcept {
  if (!level_) return;
  permit_.release();  // to the level's first waiter, if any, which keeps the level
  std::lock_guard lock(table_->mutex);
  if (--level_->calls == 0) table_->levels.erase(key_);
  level_.reset();
  table_.reset();
}

rt::Awaitable<A2ACallSlots::Slot> A2ACallSlots::take(std::size_t max_concurrent_a2a_calls) {
  if (max_concurrent_a2a_calls == 0) throw rt::ValueError("max_concurrent_a2a_calls must be at least 1");
  Slot slot;
  slot.table_ = table_;
  slot.key_ = Key{rt::current_loop_id(), DELEGATION_DEPTH_CVAR.get().value_or(-1)};
  {
    std::lock_guard lock(table_->mutex);
    std::shared_ptr<Level>& level = table_->levels[slot.key_];
    if (!level) level = std::make_shared<Level>(max_concurrent_a2a_calls);
    ++level->calls;
    slot.level_ = level;
  }
  // Cancelled while waiting, the slot leaves the level as it is destroyed.
  slot.permit_ = co_await slot.level_->slots.scoped();
  co_return slot;
}

std::size_t A2ACallSlots::calls() const {
  std::lock_guard lock(table_->mutex);
  std::size_t calls = 0;
  for (const auto& [key, level] : table_->levels) calls += level->calls;
  return calls;
}

}  // namespace ornil_agents::utils
