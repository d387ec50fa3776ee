#include "runtime/os/free_memory.hpp"

#include <chrono>
#include <mutex>

#ifdef ORNIL_WITH_MIMALLOC
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

#include "runtime/async/to_thread.hpp"

namespace ornil::rt {

#ifdef ORNIL_WITH_MIMALLOC

namespace {

std::mutex prompt_mutex;
int prompt_holders = 0;
long saved_delay = 0;

void collect_this_thread() noexcept {
  const PromptMemoryReturn prompt;
  mi_collect(true);
}

}  // namespace

PromptMemoryReturn::PromptMemoryReturn() noexcept {
  std::lock_guard lock(prompt_mutex);
  if (prompt_holders++ != 0) return;
  saved_delay = mi_option_get(mi_option_decommit_delay);
  mi_option_set(mi_option_decommit_delay, 0);
}

PromptMemoryReturn::~PromptMemoryReturn() {
  std::lock_guard lock(prompt_mutex);
  if (--prompt_holders == 0) mi_option_set(mi_option_decommit_delay, saved_delay);
}

void give_back_free_memory() noexcept {
  collect_this_thread();
  // Each worker's pages are its own to collect. A tenth of a second for the workers to start.
  try {
    detail::run_on_each_worker(collect_this_thread, std::chrono::milliseconds(100));
  } catch (...) {
    // Out of memory for the jobs: what the workers keep is theirs until their next allocation.
  }
}

#else

PromptMemoryReturn::PromptMemoryReturn() noexcept = default;
PromptMemoryReturn::~PromptMemoryReturn() = default;

void give_back_free_memory() noexcept { malloc_trim(0); }

#endif

}  // namespace ornil::rt
