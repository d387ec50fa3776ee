// How deep in a chain of delegations a run is, so that agents delegating to one another, or to
// themselves, end the loop at a bound instead of running (and holding connections) without end.
//
// A run a user starts has no depth. A delegation's run is one deeper than the run that made it:
// a local sub-agent's (the delegation tools set DELEGATION_DEPTH_CVAR for it), or a remote agent's
// over A2A (the connector writes the next depth into the message's metadata under
// DELEGATION_DEPTH_KEY; the A2A executors read it and set the variable for the task's run). An
// agent refuses a run deeper than its max_delegation_depth with delegation_depth_refusal's text:
// the delegation tool returns it as its error, the A2A executor fails the task with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async/context.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// The message metadata key of the depth: a non-negative integer.
inline constexpr std::string_view DELEGATION_DEPTH_KEY = "delegation_depth";

// Eight: a hierarchy of a coordinator, its specialists and their helpers is three or four deep,
// and twice that leaves room, while a loop ends after eight delegations.
inline constexpr std::int64_t DEFAULT_MAX_DELEGATION_DEPTH = 8;

// "delegation_depth": the depth of the run in progress; none outside a delegated run.
extern ornil::rt::ContextVar<std::optional<std::int64_t>> DELEGATION_DEPTH_CVAR;

// The depth of a delegation made now: one more than the current run's (1 from a run of none).
std::int64_t next_delegation_depth();

// The depth that message metadata carries: its DELEGATION_DEPTH_KEY when that is a non-negative
// integer, else 0 (no metadata, no key, another value).
std::int64_t delegation_depth_of(const std::optional<ornil::rt::Map>& metadata);

// Nothing for a depth within the bound; else the refusal, "Delegation refused: depth 9 is past
// max_delegation_depth (8)".
std::optional<std::string> delegation_depth_refusal(std::int64_t depth, std::int64_t max_delegation_depth);

}  // namespace ornil_agents::utils
