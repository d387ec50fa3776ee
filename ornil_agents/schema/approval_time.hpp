// The moments of an approval (request, time-out, decision, log entry).
//
// Each is shown as the host's local wall-clock time without a zone, to the microsecond. Time-outs
// and latencies are not taken from that reading, which jumps at daylight-saving changes and when
// the wall clock is stepped: a moment also keeps the instant it stands for (UTC) and, when it was
// read in this process, the monotonic clock's reading. Durations between two moments use the
// monotonic readings when both have one, the instants otherwise.
//
//   request.timeout_at = *request.created_at + std::chrono::seconds(timeout);
//   bool timed_out = elapsed(ApprovalTime::now(), *request.timeout_at).count() <= 0;
//   decision.latency_ms =
//       duration_cast<milliseconds>(elapsed(*request.created_at, *decision.decided_at)).count();
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "runtime/time/clock.hpp"
#include "runtime/time/datetime.hpp"

namespace ornil_agents::schema {

struct ApprovalTime {
  ornil::rt::DateTime local;  // naive: the visible form
  std::chrono::sys_time<ornil::rt::Microseconds> instant;
  std::optional<ornil::rt::clock::MonotonicTime> monotonic;

  // The current moment, from ornil::rt::clock.
  static ApprovalTime now();
  // The moment of an instant, read in the process's zone; it has no monotonic reading.
  static ApprovalTime at(std::chrono::sys_time<ornil::rt::Microseconds> instant);

  // The local reading in the host's isoformat ("2026-03-29T02:30:00.000001").
  std::string isoformat() const { return ornil::rt::isoformat(local); }

  bool operator==(const ApprovalTime&) const = default;
};

// The moment `step` later (a deadline from a creation time): the instant and the monotonic reading
// move by `step`, and the local reading is that of the new instant, so it is right across a
// daylight-saving change.
ApprovalTime operator+(const ApprovalTime& from, std::chrono::microseconds step);

// How long after `from` the moment `to` lies (negative when it lies before).
std::chrono::microseconds elapsed(const ApprovalTime& from, const ApprovalTime& to);

}  // namespace ornil_agents::schema
