// The bound of an InMemoryTaskStore (in_memory_task_store.hpp). A header of its own, so that whoever
// only sets it (an agent's to_a2a options) need not include the store.
#pragma once

#include <cstddef>

namespace ornil::a2a {

struct InMemoryTaskStoreOptions {
  // The most bytes the ended tasks (completed, failed, canceled, rejected) may take in all, each
  // counted as its JSON text, its id and its entry in the store (InMemoryTaskStore::kEntryBytes).
  // Past it the tasks that ended longest ago are let go, as if never stored: tasks/get and
  // tasks/resubscribe of one answer -32001 "Task not found", and a message naming it starts a new
  // task of that id. The task that ended last is kept even when it alone takes more, until another
  // ends, so a client that reads its task right after its run finds it. Tasks that may still change
  // (submitted, working, input-required, auth-required) are never let go and not counted. A WARNING
  // naming this bound says when the store starts letting tasks go, and again only once the ended
  // tasks have come back under half of it. 0: no bound.
  //
  // 256 MiB holds some 75,000 tasks of 3.3 KB (the demo's: a tool call, its result and the answer),
  // so a client that polls its task has long to read it, and about 55 whose answer is 4.8 MB: the
  // store's total stays of the order of what max_concurrent_runs (64) such runs hold as they go.
  std::size_t max_ended_task_bytes = 256 * 1024 * 1024;
};

}  // namespace ornil::a2a
