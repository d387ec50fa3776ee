#include "platform/connectors/telemetry.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/connectors/detail/reporting.hpp"
#include "platform/connectors/dsn.hpp"
#include "platform/connectors/error_reporting.hpp"

namespace tarvo_core {

namespace {

std::mutex active_mutex;
std::optional<TelemetryConfig> active;

// What is still queued at exit goes out first, as the service's SDKs do at shutdown.
void flush_at_exit() { shutdown_telemetry(); }

}  // namespace

void init_telemetry(const TelemetryConfig& config) {
  Dsn dsn = Dsn::parse(config.sentry_config.dsn);
  auto client = std::make_shared<detail::ReportingClient>(config, std::move(dsn));
  {
    std::lock_guard lock(active_mutex);
    active = config;
  }
  static const bool registered = std::atexit(flush_at_exit) == 0;
  (void)registered;
  detail::replace_active_client(std::move(client), 2.0);
}

std::optional<TelemetryConfig> active_telemetry_config() {
  std::lock_guard lock(active_mutex);
  return active;
}

}  // namespace tarvo_core
