// The public face of the library's agent classes, for the class registry (sentry/class_registry.hpp):
// the registry holds them from its first use on, so telemetry lists their operations before any
// agent is built, and without a registrar object that a static link could drop.
#pragma once

#include <vector>

#include "ornil_agents/sentry/class_registry.hpp"

namespace ornil_agents::agent {

// Each class after its bases.
std::vector<sentry::ClassInfo> library_agent_classes();

}  // namespace ornil_agents::agent
