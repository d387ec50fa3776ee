// Error reporting and tracing for an application that serves agents over HTTP.
//
// The settings come from the environment once, the first time they are needed, after a local
// ".env" file has been loaded without overriding variables already set. setup_telemetry then
// initialises the connector library's telemetry, which reports to SENTRY_DSN's project: errors
// (tarvo_core::capture_exception, and those that leave a request of the application, when it is an
// rt::HttpApplication) and, with USE_OPENTELEMETRY, one transaction per request of the application
// with a span for each run of the instrumented operations; and it has it trace every public
// operation of the agent classes in CLASSES_TO_INSTRUMENT.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/sentry/class_registry.hpp"
#include "platform/connectors/functions_instrumentor.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::sentry {

inline constexpr std::array<std::string_view, 4> CLASSES_TO_INSTRUMENT = {"BaseAgent", "LangGraphAgent",
                                                                          "LangChainAgent", "GoogleADKAgent"};

struct TelemetrySettings {
  std::optional<std::string> sentry_dsn;      // SENTRY_DSN; unset or empty turns telemetry off
  std::string sentry_environment;             // SENTRY_ENVIRONMENT, "development" when unset
  std::optional<std::string> sentry_project;  // SENTRY_PROJECT
  std::string version_number;                 // VERSION_NUMBER, "0.0.0" when unset
  std::string build_number;                   // BUILD_NUMBER, "0" when unset
  bool use_opentelemetry = true;  // USE_OPENTELEMETRY lower-cased equals "true" ("true" when unset)

  // Reads the variables as they are now. A default applies only to a variable that is unset.
  static TelemetrySettings from_environment();
  // "<project>@<version>+<build>", the project "None" when unset.
  std::string release() const;
};

// Loads the nearest ".env" (working directory upwards, variables already set win), then reads
// the settings.
TelemetrySettings load_settings();
// load_settings() of the first call, kept for the life of the process.
const TelemetrySettings& module_settings();

// The entry point, with the process's settings or with given ones. `app` is the application object
// the web server runs (an rt::HttpApplication gets the request middleware; null: none).
void setup_telemetry(const ornil::rt::ObjectPtr& app);
void setup_telemetry(const ornil::rt::ObjectPtr& app, const TelemetrySettings& settings);

void setup_sentry_with_open_telemetry(const ornil::rt::ObjectPtr& app, const TelemetrySettings& settings);
void setup_sentry_only(const TelemetrySettings& settings);

// The public operations of each class of CLASSES_TO_INSTRUMENT, class after class, each in name
// order; an operation shared by several classes is listed once per class.
std::vector<tarvo_core::InstrumentedOperation> methods_to_instrument();
void instrument_tarvo_functions();

double traces_sampler(const ornil::rt::List& args);

}  // namespace ornil_agents::sentry
