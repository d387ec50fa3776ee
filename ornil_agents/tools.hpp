// The tools package: the connector platform's tools per app. The tool base, the configuration
// operations, the connector constants, client and tool bases are included from their own headers
// under ornil_agents/tools/.
#pragma once

#include "ornil_agents/tools/tarvo_tools.hpp"
