// This module contains the A2A implementation. Exports, in order: ArtifactType, MimeType,
// get_mime_type_from_filename, get_extension_from_mime_type (all in ornil_agents::a2a). It brings
// in the artifact vocabulary only, not the A2A server executors.
#pragma once

#include "ornil_agents/a2a/types.hpp"
