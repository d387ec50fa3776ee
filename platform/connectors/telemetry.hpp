// Error reporting and tracing set-up: configuration records and init_telemetry.
//
// init_telemetry makes a configuration the process's active one and starts its reporting: errors
// (capture_exception, and those of an instrumented application's requests) and, with an
// OpenTelemetry configuration, a transaction per request with spans of the instrumented operations,
// sent to the DSN's project in the error-reporting service's envelope format, off the caller's
// path (error_reporting.hpp, tracing.hpp, request_telemetry.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/value/value.hpp"

namespace tarvo_core {

// Tracing of one web application (any object the application is served by).
struct FastAPIConfig {
  explicit FastAPIConfig(ornil::rt::ObjectPtr app) : app(std::move(app)) {}
  ornil::rt::ObjectPtr app;
};

struct OpenTelemetryConfig {
  bool use_langchain = false;
  std::optional<FastAPIConfig> fastapi_config;
};

// The sampling rate for a transaction, from whatever the reporting side passes.
using TracesSampler = std::function<double(const ornil::rt::List&)>;

struct SentryConfig {
  std::string dsn;
  TracesSampler traces_sampler;
  std::string environment;
  std::string release;
  bool send_default_pii = false;
  std::optional<OpenTelemetryConfig> open_telemetry_config;
};

struct TelemetryConfig {
  SentryConfig sentry_config;
};

// Checks the configuration, makes it the active one and starts reporting to its DSN. A later call
// replaces it, sending what the earlier one still holds first (within 2 seconds). Raises
// ValueError "Invalid Sentry DSN: <why>" for a DSN that is not
// "<scheme>://<public key>@<host>[:<port>]/<project id>" with scheme http or https; the active
// configuration then stays as it was.
void init_telemetry(const TelemetryConfig& config);

// The configuration of the last successful init_telemetry, if any.
std::optional<TelemetryConfig> active_telemetry_config();

}  // namespace tarvo_core
