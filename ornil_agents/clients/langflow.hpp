// The Langflow package: the HTTP client of a Langflow server and the kinds of event it streams.
// Exports, in order: LangflowApiClient, LangflowEventType (in ornil_agents::clients::langflow).
#pragma once

#include "ornil_agents/clients/langflow/client.hpp"
#include "ornil_agents/clients/langflow/types.hpp"
