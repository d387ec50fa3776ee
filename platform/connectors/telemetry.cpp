#include "platform/connectors/telemetry.hpp"

#include <mutex>

#include <boost/url/parse.hpp>

#include "runtime/value/errors.hpp"

namespace tarvo_core {

namespace {

std::mutex active_mutex;
std::optional<TelemetryConfig> active;

void check_dsn(const std::string& dsn) {
  auto fault = [&](const char* why) {
    return ornil::rt::ValueError("Invalid Sentry DSN: " + std::string(why));
  };
  auto url = boost::urls::parse_absolute_uri(dsn);
  if (!url) throw fault("not an absolute URL");
  if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https)
    throw fault("the scheme must be http or https");
  if (!url->has_userinfo() || url->user().empty()) throw fault("no public key");
  if (url->host().empty()) throw fault("no host");
  std::string path = url->path();
  if (path.size() < 2 || path.back() == '/') throw fault("no project id");
}

}  // namespace

void init_telemetry(const TelemetryConfig& config) {
  check_dsn(config.sentry_config.dsn);
  std::lock_guard lock(active_mutex);
  active = config;
}

std::optional<TelemetryConfig> active_telemetry_config() {
  std::lock_guard lock(active_mutex);
  return active;
}

}  // namespace tarvo_core
