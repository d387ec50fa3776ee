/*
 * Derives the local reading of a moment from its instant. Only now() takes a monotonic reading,
 * and operator+ carries it along, so a deadline computed from now() can still be measured on the
 * monotonic clock.
 */
#include "ornil_agents/schema/approval_time.hpp"

#include <date/date.h>

#include "runtime/time/timezone.hpp"

namespace ornil_agents::schema {

namespace rt = ornil::rt;

ApprovalTime ApprovalTime::now() {
  // Read both clocks together so the moment's two readings agree.
  ApprovalTime moment = at(date::floor<rt::Microseconds>(rt::clock::now()));
  moment.monotonic = rt::clock::monotonic();
  return moment;
}

ApprovalTime ApprovalTime::at(date::sys_time<rt::Microseconds> instant) {
  return ApprovalTime{rt::DateTime{rt::TimeZone::local().to_local(instant), std::nullopt}, instant,
                      std::nullopt};
}

ApprovalTime operator+(const ApprovalTime& from, std::chrono::microseconds step) {
  ApprovalTime later = ApprovalTime::at(from.instant + step);
  if (from.monotonic) later.monotonic = *from.monotonic + step;
  return later;
}

std::chrono::microseconds elapsed(const ApprovalTime& from, const ApprovalTime& to) {
  // Readings of 10 s and 12.5 s give 2500000, even if the wall clock was set back in between.
  if (from.monotonic && to.monotonic)
    return std::chrono::duration_cast<std::chrono::microseconds>(*to.monotonic - *from.monotonic);
  return to.instant - from.instant;
}

}  // namespace ornil_agents::schema
