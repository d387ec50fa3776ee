// The connector platform's core library in one include: personal-data masking and telemetry. A new header
// of the layer (outside detail/) is added here; the layering test checks it.
#pragma once

#include "platform/connectors/dsn.hpp"
#include "platform/connectors/envelope_transport.hpp"
#include "platform/connectors/error_reporting.hpp"
#include "platform/connectors/functions_instrumentor.hpp"
#include "platform/connectors/pii_masking.hpp"
#include "platform/connectors/request_telemetry.hpp"
#include "platform/connectors/tarvo_connector.hpp"
#include "platform/connectors/telemetry.hpp"
#include "platform/connectors/tool_generator.hpp"
#include "platform/connectors/tracing.hpp"
