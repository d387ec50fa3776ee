/*
 * Switches on error reporting and tracing for an application from settings held in the
 * environment. setup_telemetry stops with a warning when there is no DSN; otherwise it initialises
 * telemetry in one of two modes, attaches the application if one is given and then instruments the
 * operations of the listed agent classes. Both modes start from sentry_config and differ in the
 * OpenTelemetry part added to it. Ordinary failures of the initialisation are logged and not
 * passed on, so the later steps still run.
 */
#include "ornil_agents/sentry/sentry.hpp"

#include <stdlib.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/connectors/request_telemetry.hpp"
#include "platform/connectors/telemetry.hpp"
#include "runtime/env/dotenv.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::sentry {

namespace rt = ornil::rt;

namespace {

// The logger is looked up on the first call, and later calls reuse the same reference.
rt::logging::Logger& logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.sentry.sentry");
  return instance;
}

// Keeps unset apart from empty, so the value_or defaults in from_environment leave a variable set
// to "" alone.
std::optional<std::string> env(const char* name) {
  if (const char* value = ::getenv(name)) return std::string(value);
  return std::nullopt;
}

// The set-up functions can be called directly, without the DSN check of setup_telemetry, hence the
// value_or. The OpenTelemetry part starts out absent and is filled in by the mode that uses it.
tarvo_core::SentryConfig sentry_config(const TelemetrySettings& settings) {
  return tarvo_core::SentryConfig{.dsn = settings.sentry_dsn.value_or(""),
                                  .traces_sampler = traces_sampler,
                                  .environment = settings.sentry_environment,
                                  .release = settings.release(),
                                  .send_default_pii = true,
                                  .open_telemetry_config = std::nullopt};
}

}  // namespace

TelemetrySettings TelemetrySettings::from_environment() {
  TelemetrySettings s;
  s.sentry_dsn = env("SENTRY_DSN");
  s.sentry_environment = env("SENTRY_ENVIRONMENT").value_or("development");
  s.sentry_project = env("SENTRY_PROJECT");
  s.version_number = env("VERSION_NUMBER").value_or("0.0.0");
  s.build_number = env("BUILD_NUMBER").value_or("0");
  // Only the word "true", in any case, selects OpenTelemetry: "1" or "yes" leads to the
  // Sentry-only mode.
  s.use_opentelemetry = rt::unicode::to_lower(env("USE_OPENTELEMETRY").value_or("true")) == "true";
  return s;
}

std::string TelemetrySettings::release() const {
  return sentry_project.value_or("None") + "@" + version_number + "+" + build_number;
}

TelemetrySettings load_settings() {
  // The file has to be loaded before the variables are read, or its values would not reach the
  // settings.
  rt::load_dotenv(rt::find_dotenv(), /*override=*/false);
  return TelemetrySettings::from_environment();
}

const TelemetrySettings& module_settings() {
  // Initialised once, even when several threads make the first call together. Later changes to the
  // environment are not seen here; if loading throws, the next call tries again.
  static const TelemetrySettings settings = load_settings();
  return settings;
}

// The rate is the same whatever the arguments; to Sentry, 1.0 means that every trace is sampled.
double traces_sampler(const rt::List&) { return 1.0; }

void setup_telemetry(const rt::ObjectPtr& app) { setup_telemetry(app, module_settings()); }

void setup_telemetry(const rt::ObjectPtr& app, const TelemetrySettings& settings) {
  // Returning here leaves both the application and the agent classes without instrumentation.
  if (!settings.sentry_dsn || settings.sentry_dsn->empty()) {
    logger().warning("Warning: SENTRY_DSN not set. Sentry will not be enabled.");
    return;
  }
  if (settings.use_opentelemetry)
    setup_sentry_with_open_telemetry(app, settings);
  else
    setup_sentry_only(settings);
  // The application's requests report their errors in both modes, and are traced when the
  // configuration traces; an object that is no rt::HttpApplication is left as it is.
  if (app) tarvo_core::instrument_application(app);
  instrument_tarvo_functions();
}

void setup_sentry_with_open_telemetry(const rt::ObjectPtr& app, const TelemetrySettings& settings) {
  try {
    tarvo_core::FastAPIConfig fastapi_config(app);
    tarvo_core::OpenTelemetryConfig open_telemetry{.use_langchain = true, .fastapi_config = fastapi_config};
    tarvo_core::SentryConfig sentry = sentry_config(settings);
    sentry.open_telemetry_config = open_telemetry;
    tarvo_core::init_telemetry(tarvo_core::TelemetryConfig{.sentry_config = sentry});
    logger().info("Telemetry initialized with OpenTelemetry for environment: " + settings.sentry_environment);
  } catch (...) {
    logger().error("Failed to initialize telemetry with OpenTelemetry: " +
                   rt::error_text(rt::current_ordinary_error()));
  }
}

void setup_sentry_only(const TelemetrySettings& settings) {
  try {
    tarvo_core::init_telemetry(tarvo_core::TelemetryConfig{.sentry_config = sentry_config(settings)});
    logger().info("Telemetry initialized with Sentry only for environment: " + settings.sentry_environment);
  } catch (...) {
    logger().error("Failed to initialize telemetry with Sentry only: " +
                   rt::error_text(rt::current_ordinary_error()));
  }
}

std::vector<tarvo_core::InstrumentedOperation> methods_to_instrument() {
  std::vector<tarvo_core::InstrumentedOperation> methods;
  // The qualified name uses the class that defines the operation, so one inherited by several
  // listed classes yields equal entries.
  for (std::string_view cls : CLASSES_TO_INSTRUMENT)
    for (const auto& op : get_all_methods(cls)) methods.push_back({op.qualified_name()});
  return methods;
}

void instrument_tarvo_functions() {
  tarvo_core::TARVOFunctionsInstrumentor().instrument(methods_to_instrument());
}

}  // namespace ornil_agents::sentry
