// Giving the memory the allocator keeps free back to the system during and after a burst of large
// allocations (the HTTP server does while and after it reads large request bodies). Both
// allocators keep what was freed for the next allocations. mimalloc, the programs' own
// (ORNIL_ALLOCATOR), keeps a block with the thread that allocated it: one freed by another thread (a
// body's values, read on a worker and freed on the loop) is free only once its own thread allocates
// again or collects, which an idle worker may not do for long. And it gives a freed page back to the
// system only after a delay, and then only when its thread next allocates in the same segment,
// which may be never. The C library keeps the top of each arena.
#pragma once

namespace ornil::rt {

// While one is held, mimalloc gives the pages it frees back at once, on every thread: a system call
// for each, which a burst of large allocations repays and small ones would not. The delay is one
// setting for the process; the last of those held at once puts it back. Nothing with the C library.
class PromptMemoryReturn {
 public:
  PromptMemoryReturn() noexcept;
  ~PromptMemoryReturn();
  PromptMemoryReturn(const PromptMemoryReturn&) = delete;
  PromptMemoryReturn& operator=(const PromptMemoryReturn&) = delete;
};

// mimalloc: this thread and each worker of the pool (to_thread.hpp) collect what was freed, under a
// PromptMemoryReturn, so the pages left free go back; the C library: its arenas are trimmed. What is
// still in use stays. A few milliseconds on this thread and on each worker.
void give_back_free_memory() noexcept;

}  // namespace ornil::rt
