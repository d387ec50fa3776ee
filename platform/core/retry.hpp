// Retry settings for model calls: how often a failed call is tried again, how long each attempt may
// take and how the wait between attempts grows.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/value/record.hpp"

namespace ornil_core {

// How long one attempt at a model call may take, its whole answer streamed included (seconds): the
// invokers' default, and ChatOpenAI's.
inline constexpr double kDefaultAttemptTimeout = 240.0;

// Built from named settings (a mapping's entries): an unknown key or a value out of range raises
// ValidationError.
struct RetryConfig : ornil::rt::Record<RetryConfig> {
  int64_t max_retries = 5;  // tries after the first one; 0: no retry
  double timeout = kDefaultAttemptTimeout;  // seconds per attempt
  double base_delay = 0.5;  // seconds before the first retry; doubles for each later one
  double max_delay = 8.0;   // the wait between attempts never grows past this

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Forbid;
  static void describe(ornil::rt::FieldTable& f);

  // Seconds to wait before retry number `retry` (1 for the first): base_delay * 2^(retry-1), at
  // most max_delay.
  double backoff_delay(int64_t retry) const;
};

// The settings built invokers use when they are given none: 5 retries, 240.0 s. One record for the
// whole process, handed out itself so that every holder shares it.
const std::shared_ptr<RetryConfig>& default_retry_config();

}  // namespace ornil_core
