// Tool output storage: the object storage client interface and its S3-compatible client, the
// storage providers and the factory that picks one from a storage configuration. See
// ornil_agents/storage/README.md.
#pragma once

#include "ornil_agents/storage/base.hpp"
#include "ornil_agents/storage/clients/minio_client.hpp"
#include "ornil_agents/storage/config.hpp"
#include "ornil_agents/storage/providers/base.hpp"
#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/storage/providers/object_storage.hpp"
