/*
 * Keeps the count of delegations a request may still make, under a mutex so that runs sharing one
 * record cannot both take the last. A remote delegation also moves its share out of the record, so
 * no unit can be spent on both sides.
 */
#include "ornil_agents/utils/delegation_budget.hpp"

#include <algorithm>

namespace ornil_agents::utils {

namespace rt = ornil::rt;

rt::ContextVar<std::shared_ptr<DelegationBudget>> DELEGATION_BUDGET_CVAR("delegation_budget", nullptr);

// Clamping at 0 lets the spending methods test for exactly 0. The maximum is kept only for the
// refusal text.
DelegationBudget::DelegationBudget(std::int64_t delegations, std::int64_t max_delegations)
    : left_(std::max<std::int64_t>(delegations, 0)),
      delegations_(std::max<std::int64_t>(delegations, 0)),
      max_delegations_(max_delegations) {}

std::shared_ptr<DelegationBudget> DelegationBudget::of_message(const std::optional<rt::Map>& metadata,
                                                               std::int64_t max_delegations) {
  std::int64_t delegations = max_delegations;
  if (metadata)
    if (const rt::Value* sent = metadata->find(std::string(DELEGATION_BUDGET_KEY));
        sent && sent->is_int() && sent->as_int() >= 0)
      delegations = std::min(sent->as_int(), max_delegations);
  return std::make_shared<DelegationBudget>(delegations, max_delegations);
}

std::optional<std::string> DelegationBudget::spend_local() {
  std::lock_guard lock(mutex_);
  // refusal() runs with the mutex held, so it must not lock it; it reads only const fields.
  if (left_ == 0) return refusal();
  --left_;
  return std::nullopt;
}

DelegationBudget::RemoteShare DelegationBudget::spend_remote() {
  std::lock_guard lock(mutex_);
  if (left_ == 0) return {0, refusal()};
  const std::int64_t after = left_ - 1;
  // From 256: 255 remain, two parts, share 128, keeps 127; then 126, three parts, share 42, keeps
  // 84.
  const std::int64_t parts = ++remote_ + 1;
  // Never more than `after`, so left_ cannot go negative; spending the last unit sends a share of
  // 0.
  const std::int64_t share = after / parts + (after % parts != 0);
  left_ = after - share;
  return {share, std::nullopt};
}

std::int64_t DelegationBudget::left() const {
  std::lock_guard lock(mutex_);
  return left_;
}

std::string DelegationBudget::refusal() const {
  return "Delegation refused: this request's budget of " + std::to_string(delegations_) +
         " delegations is spent (max_delegations " + std::to_string(max_delegations_) + ")";
}

bool delegation_budget_spent() {
  const std::shared_ptr<DelegationBudget> budget = DELEGATION_BUDGET_CVAR.get();
  return budget && budget->left() == 0;
}

}  // namespace ornil_agents::utils
