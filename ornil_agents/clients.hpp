// The clients of outside services. Exports one package: langflow (ornil_agents/clients/langflow.hpp).
#pragma once

#include "ornil_agents/clients/langflow.hpp"
