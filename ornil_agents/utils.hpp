// The utilities package: the names applications take from one place.
#pragma once

#include "ornil_agents/utils/artifact_helpers.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
