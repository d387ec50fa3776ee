// The storage providers: the interface and its error kind, the in-memory provider and the object
// storage provider.
#pragma once

#include "ornil_agents/storage/providers/base.hpp"
#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/storage/providers/object_storage.hpp"
