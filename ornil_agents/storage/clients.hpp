// The object storage clients: the S3-compatible one and its configuration.
#pragma once

#include "ornil_agents/storage/clients/minio_client.hpp"
