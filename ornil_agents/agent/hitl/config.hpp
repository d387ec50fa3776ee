// The approval setting of one tool: an agent whose tool_configs hold one for a tool asks a human
// before every call of that tool.
//
//   tool_configs = {"transfer_money": {"hitl": {"timeout_seconds": 120}}}
//   tool_configs = {"transfer_money": rt::Value(std::make_shared<ToolApprovalConfig>(120))}
//
// Only the time-out can be set, and a time-out always skips the call. A record sits in a Value
// beside the mappings, texts and numbers of tool_configs.
#pragma once

#include <string>

#include "runtime/value/value.hpp"

namespace ornil_agents::agent::hitl {

inline constexpr double DEFAULT_APPROVAL_TIMEOUT_SECONDS = 300;

class ToolApprovalConfig : public ornil::rt::Object {
 public:
  // ValueError "timeout_seconds must be > 0" for 0 or less; a fraction above 0 is kept as it is.
  explicit ToolApprovalConfig(double timeout_seconds = DEFAULT_APPROVAL_TIMEOUT_SECONDS);

  // How long a pending decision is awaited before the call is skipped.
  double timeout_seconds;

  std::string type_name() const override { return "ToolApprovalConfig"; }
  std::string repr() const override;  // ToolApprovalConfig(timeout_seconds=300)
  bool equals(const ornil::rt::Object& other) const override;
};

}  // namespace ornil_agents::agent::hitl
