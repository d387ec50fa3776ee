// The approval records under their older home; new code includes ornil_agents/schema/hitl.hpp.
#pragma once

#include "ornil_agents/schema/hitl.hpp"

namespace ornil_agents::agent::hitl {

using schema::ApprovalDecision;
using schema::ApprovalDecisionType;
using schema::ApprovalLogEntry;
using schema::ApprovalRequest;

}  // namespace ornil_agents::agent::hitl
