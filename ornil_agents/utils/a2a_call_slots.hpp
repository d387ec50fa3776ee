// The remote-agent calls one agent has in flight, bounded as an MCP client bounds its connections
// to one server: at most max_concurrent_a2a_calls at once at each delegation depth (the depth of the
// run that calls, delegation_depth.hpp), a call past it waiting its turn, first come first served.
//
// Each depth has slots of its own so that waiting cannot deadlock. A call waits for the remote
// agent's run, one delegation deeper, whose own calls therefore take the next depth's slots: a call
// never waits for a slot held by a call it serves, and the deepest runs, which max_delegation_depth
// keeps from delegating, always end. One count for every depth would stall an agent that delegates
// to itself as soon as its slots were all held by parents whose children wait for one. A run no
// request started counts as a depth of its own, below the 0 of the plain request it sends.
//
// The slots of one loop are that loop's: a call takes them on the loop it runs on, so an agent run
// on several loops at once (blocking runs on several threads) has that many sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"

namespace ornil_agents::utils {

// Sixteen, as an MCP server's "max_connections": an agent's calls to remote agents from one depth
// of delegation, each holding a connection while the remote agent works.
inline constexpr std::size_t DEFAULT_MAX_CONCURRENT_A2A_CALLS = 16;

class A2ACallSlots {
  struct Level;
  struct Table;
  using Key = std::pair<std::uint64_t, std::int64_t>;  // the loop's identity, the calling run's depth

 public:
  A2ACallSlots();

  // One call's hold on its slot, given back when released or destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { release(); }
    void release() noexcept;

   private:
    friend class A2ACallSlots;
    std::shared_ptr<Table> table_;
    Key key_{};
    std::shared_ptr<Level> level_;
    ornil::rt::Semaphore::Permit permit_;
  };

  // Waits for a slot at the current run's depth, of at most `max_concurrent_a2a_calls` there (a
  // depth whose calls are all gone starts again from the bound given next). ValueError
  // "max_concurrent_a2a_calls must be at least 1" for 0; CancelledError when cancelled while
  // waiting (no slot is then held).
  ornil::rt::Awaitable<Slot> take(std::size_t max_concurrent_a2a_calls);

  // The calls holding or waiting for a slot, at every depth and on every loop.
  std::size_t calls() const;

 private:
  std::shared_ptr<Table> table_;
};

}  // namespace ornil_agents::utils
