// How many delegations one request may set going in all, so that a tree of delegations (an agent
// asking for several in each turn, of itself among others) ends after a bounded number of runs, as
// the depth (delegation_depth.hpp) ends a chain.
//
// The run of an A2A request has a budget (the A2A executors set DELEGATION_BUDGET_CVAR for it): the
// message's DELEGATION_BUDGET_KEY, lowered to the receiving agent's max_delegations, or
// max_delegations itself for a message without one (a plain client's) or with anything but a
// non-negative integer. Each delegation the run makes, and each one made by what it set going,
// spends from it:
// - to a local sub-agent, one; the sub-agent's run draws on the same budget, one shared record;
// - to a remote agent over A2A, one, and a share of what is left after it goes with the message
//   (DELEGATION_BUDGET_KEY) as the remote run's own budget, since a remote agent cannot give back
//   what it did not use: half for the budget's first remote delegation, a third for its second, a
//   quarter for its third and so on (rounded up). The run keeps the rest for its later ones, so a
//   chain keeps half at each hop while a run that asks many still keeps most for the next.
// So whatever one request sets going makes at most max_delegations delegations. Past the budget a
// delegation is refused with the text of DelegationBudget::refusal: the delegation tool returns it
// as its error, the A2A connector as its error response, before anything is sent.
//
// A run no request started (a program's own run, not itself delegated) has no budget: each of its
// delegations starts as a plain client's request would, its run with its agent's max_delegations.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async/context.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// The message metadata key of the budget: a non-negative integer.
inline constexpr std::string_view DELEGATION_BUDGET_KEY = "delegation_budget";

// 256: a chain over A2A keeps half at each hop, so it reaches max_delegation_depth (8); a
// coordinator asking three specialists hands them 128, 42 and 21 and keeps 62 for its later turns,
// and a run can ask eighteen remote agents before its budget is spent; a tree of runs that delegate
// to themselves ends after 256 delegations.
inline constexpr std::int64_t DEFAULT_MAX_DELEGATIONS = 256;

// The delegations a run and what it set going may still make. Shared by the run's own tasks and
// its local sub-agents' runs; safe to spend from on any thread.
class DelegationBudget {
 public:
  // `delegations` (at least 0) of a request whose agent allows `max_delegations`.
  DelegationBudget(std::int64_t delegations, std::int64_t max_delegations);

  // The budget a message gives its run: its DELEGATION_BUDGET_KEY when that is a non-negative
  // integer, at most `max_delegations`; else `max_delegations` (none below 0).
  static std::shared_ptr<DelegationBudget> of_message(const std::optional<ornil::rt::Map>& metadata,
                                                      std::int64_t max_delegations);

  // One delegation to a local sub-agent: none when one was left, else the refusal.
  std::optional<std::string> spend_local();
  // One delegation to a remote agent: the budget its message carries (what is left after this one
  // divided by one more than the remote delegations made of this budget so far, rounded up), or
  // the refusal when none was left.
  struct RemoteShare {
    std::int64_t delegations = 0;
    std::optional<std::string> refusal;
  };
  RemoteShare spend_remote();

  std::int64_t left() const;
  // "Delegation refused: this request's budget of 42 delegations is spent (max_delegations 256)".
  std::string refusal() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t left_;
  std::int64_t remote_ = 0;  // remote delegations made of it
  const std::int64_t delegations_;
  const std::int64_t max_delegations_;
};

// "delegation_budget": the budget of the run in progress; none outside a request's run.
extern ornil::rt::ContextVar<std::shared_ptr<DelegationBudget>> DELEGATION_BUDGET_CVAR;

// True when the run in progress has a budget and nothing is left of it.
bool delegation_budget_spent();

}  // namespace ornil_agents::utils
