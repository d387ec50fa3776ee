// Error reports to the service of the active telemetry configuration (init_telemetry), and its
// end. Without an active configuration every call here does nothing.
//
//   try { risky(); } catch (...) { tarvo_core::capture_exception(std::current_exception()); }
//
// An event holds the error's type and text and those of its causes, the environment and release
// of the configuration, and, for an error inside a request of an instrumented application, the
// request as send_default_pii allows (request_telemetry.hpp) and the request's trace. Events and
// transactions leave through a bounded queue on a worker thread (envelope_transport.hpp): the
// caller never waits for the service, a full queue drops and counts, a failed send is one warning
// without the key. At exit, what is queued is sent within shutdown_telemetry's default limit.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

namespace tarvo_core {

// The event's id, or none when nothing is reported (no active configuration, or the error is a
// cancellation, which is no error).
std::optional<std::string> capture_exception(const std::exception_ptr& error);

// Waits at most `seconds` for what is queued to be sent; false when time ran out.
bool flush_telemetry(double seconds = 2.0);
// Flushes within `seconds` and stops reporting until the next init_telemetry.
void shutdown_telemetry(double seconds = 2.0);

struct TelemetryCounts {
  std::size_t sent = 0;
  std::size_t failed = 0;
  std::size_t dropped = 0;
};
// The reports of the active configuration so far.
TelemetryCounts telemetry_counts();

}  // namespace tarvo_core
