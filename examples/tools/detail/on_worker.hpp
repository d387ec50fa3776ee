// The example tools' asynchronous run: their blocking _run goes to the worker pool, since drawing,
// encoding and generating would otherwise stall every task of the loop.
#pragma once

#include <utility>

#include "runtime/async/to_thread.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools::detail {

// `work` on a worker, holding `tool` (when a shared_ptr owns it) for as long as the work runs: a
// cancelled call returns at once and leaves its work running to its end with all it uses.
template <class Work>
auto on_worker(const ornil::rt::Object& tool, Work work) {
  auto job = [hold = tool.weak_from_this().lock(), work = std::move(work)]() mutable { return work(); };
  return ornil::rt::to_thread(std::move(job));
}

}  // namespace ornil_agents::examples::tools::detail
