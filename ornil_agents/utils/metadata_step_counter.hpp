// The step numbers of a stream's events, shared by the tasks of one step.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/async/context.hpp"

namespace ornil_agents::utils {

// The counter lives in a context variable whose value is a shared record: tasks created while a
// context holds a record number together (the concurrent tool calls of one step draw one sequence),
// and a scope opened in such a task nests in its creator's. A context without a record makes its
// own on first use, which its creator and siblings never see. Each operation is one read-modify-
// write with no suspension, so tasks on one loop cannot interleave inside it; nothing guards a
// record against two threads.

struct StepCounterState {
  int64_t count = 0;  // the last number handed out
  int64_t depth = 0;  // scopes open on this record; never below 0
};

// At depth 0 the next number becomes `start`; inside an open scope `start` is ignored.
void start_step_counter_scope(int64_t start = 1);
// Closes one scope (nothing when none is open); the count stays where it is.
void end_step_counter_scope();
// The next number, whether or not a scope is open.
int64_t get_next_step_number();

namespace detail {

// The counter record of the current context, made and stored when the context has none.
std::shared_ptr<StepCounterState> ensure_step_counter_state();
// "ornil_step_counter_state": the context variable holding the shared record (null when absent).
ornil::rt::ContextVar<std::shared_ptr<StepCounterState>>& step_counter_state_cvar();

}  // namespace detail

}  // namespace ornil_agents::utils
