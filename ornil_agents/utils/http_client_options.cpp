/*
 * Turns named settings into HTTP client options, starting from the client's defaults and
 * overriding what is named. The first bad setting throws, so no partly filled options are
 * returned.
 */
#include "ornil_agents/utils/http_client_options.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace {

// Zero is the HTTP client's "no limit", which is also what a time too long to count means.
std::chrono::milliseconds wait_of(const rt::Value& timeout) {
  if (timeout.is_null()) return std::chrono::milliseconds(0);
  if (!timeout.is_strict_number())
    throw rt::TypeError("HTTP client setting 'timeout' must be a number of seconds or None, got " +
                        timeout.type_name());
  const double seconds = timeout.as_double();
  // NaN needs its own test, because it compares false with everything.
  if (std::isnan(seconds) || seconds < 0)
    throw rt::ValueError("HTTP client setting 'timeout' must not be negative");
  const double ms = seconds * 1000.0;
  // Tested before rounding, since llround has no defined result for a value out of range; infinity
  // ends here too.
  if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
    return std::chrono::milliseconds(0);
  // 0.0004 seconds rounds to 0 ms, which would mean no limit, so the shortest wait is 1 ms; a
  // time-out of 0 also becomes 1 ms.
  return std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(ms)));
}

bool flag_of(const std::string& name, const rt::Value& value) {
  if (!value.is_bool())
    throw rt::TypeError("HTTP client setting '" + name + "' must be a bool, got " + value.type_name());
  return value.as_bool();
}

}  // namespace

rt::HttpClientOptions http_client_options(const rt::Map& settings) {
  rt::HttpClientOptions out;
  for (const auto& [name, value] : settings) {
    if (name == "timeout") {
      out.connect_timeout = out.read_timeout = wait_of(value);
      // No limit on the whole exchange, so a long transfer that keeps moving is not cut off.
      out.timeout = std::chrono::milliseconds(0);
    } else if (name == "trust_env") {
      out.trust_env = flag_of(name, value);
    } else if (name == "follow_redirects") {
      out.follow_redirects = flag_of(name, value);
    } else {
      throw rt::TypeError("HTTP client got an unexpected setting '" + name + "'");
    }
  }
  return out;
}

rt::HttpClientOptions http_client_options(const schema::HttpxClientOptions& options) {
  // Null fields are dropped, so a null time-out here keeps the client's default; only the mapping
  // overload can ask for no limit.
  return http_client_options(options.model_dump({.exclude_none = true}));
}

}  // namespace ornil_agents::utils
