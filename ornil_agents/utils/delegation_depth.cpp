/*
 * Works out the depth for the next delegation, reads one from message metadata, and words the
 * refusal of one past the bound.
 */
#include "ornil_agents/utils/delegation_depth.hpp"

#include <limits>

namespace ornil_agents::utils {

namespace rt = ornil::rt;

rt::ContextVar<std::optional<std::int64_t>> DELEGATION_DEPTH_CVAR("delegation_depth", std::nullopt);

std::int64_t next_delegation_depth() {
  const std::int64_t depth = DELEGATION_DEPTH_CVAR.get().value_or(0);
  // Stays at the largest value, since signed overflow would be undefined.
  return depth < std::numeric_limits<std::int64_t>::max() ? depth + 1 : depth;
}

std::int64_t delegation_depth_of(const std::optional<rt::Map>& metadata) {
  if (!metadata) return 0;
  const rt::Value* depth = metadata->find(std::string(DELEGATION_DEPTH_KEY));
  // Negative and non-integer values count as depth 0.
  return depth && depth->is_int() && depth->as_int() > 0 ? depth->as_int() : 0;
}

std::optional<std::string> delegation_depth_refusal(std::int64_t depth, std::int64_t max_delegation_depth) {
  // The bound itself is allowed: with 8, depth 8 passes and 9 is refused.
  if (depth <= max_delegation_depth) return std::nullopt;
  return "Delegation refused: depth " + std::to_string(depth) + " is past max_delegation_depth (" +
         std::to_string(max_delegation_depth) + ")";
}

}  // namespace ornil_agents::utils
