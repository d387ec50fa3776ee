/*
 * Each function looks up the active reporting client on every call and passes the work to it or
 * its transport. The shared_ptr held during the call keeps that client alive even if another
 * thread replaces it meanwhile.
 */
#include "platform/connectors/error_reporting.hpp"

#include "platform/connectors/detail/reporting.hpp"
#include "runtime/value/errors.hpp"

namespace tarvo_core {

std::optional<std::string> capture_exception(const std::exception_ptr& error) {
  if (!error || ornil::rt::is_cancellation(error)) return std::nullopt;
  std::shared_ptr<detail::ReportingClient> client = detail::active_client();
  if (!client) return std::nullopt;
  std::shared_ptr<detail::RequestScope> scope = detail::current_request_scope().get();
  return client->send_event(error, scope.get(), true);
}

bool flush_telemetry(double seconds) {
  std::shared_ptr<detail::ReportingClient> client = detail::active_client();
  // With no client nothing can be waiting, so the answer is true at once.
  return !client || client->transport().flush(seconds);
}

void shutdown_telemetry(double seconds) { detail::replace_active_client(nullptr, seconds); }

TelemetryCounts telemetry_counts() {
  std::shared_ptr<detail::ReportingClient> client = detail::active_client();
  if (!client) return {};
  EnvelopeTransport& transport = client->transport();
  return TelemetryCounts{transport.sent(), transport.failed(), transport.dropped()};
}

}  // namespace tarvo_core
