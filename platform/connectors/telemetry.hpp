// Error reporting and tracing set-up: configuration records and init_telemetry.
//
// Nothing leaves the process: init_telemetry checks the configuration and makes it the process's
// active one, which the tracing side (the functions instrumentor) and later exporters read.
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

// Checks the configuration and makes it the active one (a later call replaces it). Raises
// ValueError for a DSN that is not "<scheme>://<public key>@<host>[:<port>]/<project id>" with
// scheme http or https.
void init_telemetry(const TelemetryConfig& config);

// The configuration of the last successful init_telemetry, if any.
std::optional<TelemetryConfig> active_telemetry_config();

}  // namespace tarvo_core
