// The prompt handlers: the interface and the default deferred handler.
#pragma once

#include "ornil_agents/agent/hitl/prompt/base.hpp"
#include "ornil_agents/agent/hitl/prompt/deferred.hpp"
