// Step numbering scopes over a context variable whose value is a shared, mutable record.
#include "ornil_agents/utils/metadata_step_counter.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace detail {

rt::ContextVar<std::shared_ptr<StepCounterState>>& step_counter_state_cvar() {
  static rt::ContextVar<std::shared_ptr<StepCounterState>> var("ornil_step_counter_state", nullptr);
  return var;
}

std::shared_ptr<StepCounterState> ensure_step_counter_state() {
  auto& var = step_counter_state_cvar();
  std::shared_ptr<StepCounterState> state = var.get();
  if (!state) {
    // The slot is written only here, to fill an empty one; afterwards the record changes in place,
    // which is what lets every task copied from this context share it.
    state = std::make_shared<StepCounterState>();
    var.set(state);
  }
  return state;
}

}  // namespace detail

void start_step_counter_scope(int64_t start) {
  auto state = detail::ensure_step_counter_state();
  if (state->depth == 0) state->count = start - 1;
  ++state->depth;
}

void end_step_counter_scope() {
  auto state = detail::ensure_step_counter_state();
  if (state->depth > 0) --state->depth;
}

int64_t get_next_step_number() {
  auto state = detail::ensure_step_counter_state();
  return ++state->count;
}

}  // namespace ornil_agents::utils
