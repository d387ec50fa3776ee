/*
 * Checks the time-out when an approval setting is built, and gives the setting its text form and
 * its comparison by value.
 */
#include "ornil_agents/agent/hitl/config.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;

ToolApprovalConfig::ToolApprovalConfig(double timeout_seconds) : timeout_seconds(timeout_seconds) {
  // Written as a negation so that NaN is refused too: every comparison with NaN is false, and a
  // test for <= 0 would let it through.
  if (!(timeout_seconds > 0)) throw rt::ValueError("timeout_seconds must be > 0");
}

std::string ToolApprovalConfig::repr() const {
  return "ToolApprovalConfig(timeout_seconds=" + rt::Value(timeout_seconds).repr() + ")";
}

bool ToolApprovalConfig::equals(const rt::Object& other) const {
  const auto* config = dynamic_cast<const ToolApprovalConfig*>(&other);
  return config && config->timeout_seconds == timeout_seconds;
}

}  // namespace ornil_agents::agent::hitl
