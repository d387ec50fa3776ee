/*
 * Checks retry settings, computes the capped exponential wait between attempts and holds the
 * shared default record.
 */
#include "platform/core/retry.hpp"

#include <algorithm>
#include <cmath>

namespace ornil_core {

namespace rt = ornil::rt;

void RetryConfig::describe(rt::FieldTable& f) {
  f.field("max_retries", &RetryConfig::max_retries).check([](int64_t v) {
    if (v < 0) throw rt::ValueError("max_retries must not be negative");
  });
  f.field("timeout", &RetryConfig::timeout).check([](double v) {
    // Written as !(v > 0) so that NaN, which fails every comparison, is refused too; infinity
    // needs its own test.
    if (!(v > 0) || std::isinf(v)) throw rt::ValueError("timeout must be a positive number of seconds");
  });
  f.field("base_delay", &RetryConfig::base_delay).check([](double v) {
    if (!(v >= 0) || std::isinf(v)) throw rt::ValueError("base_delay must not be negative");
  });
  f.field("max_delay", &RetryConfig::max_delay).check([](double v) {
    if (!(v >= 0) || std::isinf(v)) throw rt::ValueError("max_delay must not be negative");
  });
}

double RetryConfig::backoff_delay(int64_t retry) const {
  if (retry < 1) return 0.0;
  // Past 2^60 the product is long past any sensible max_delay; capping the exponent avoids overflow.
  double delay = base_delay * std::ldexp(1.0, static_cast<int>(std::min<int64_t>(retry - 1, 60)));
  // With the defaults, retries 1 to 5 wait 0.5, 1, 2, 4 and 8 seconds; retry 6 would give 16 and
  // is cut to 8.
  return std::min(delay, max_delay);
}

const std::shared_ptr<RetryConfig>& default_retry_config() {
  // Built on the first call, once even if threads race; a change made through one holder shows for
  // all.
  static const std::shared_ptr<RetryConfig> instance = std::make_shared<RetryConfig>();
  return instance;
}

}  // namespace ornil_core
