// The failure a run noted, as the tests of what notes one read it.
#pragma once

#include <string>

#include "examples/common/reported_failure.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common::testing {

// The message of the RuntimeError that `failure.raise_if_any()` raises, "" when it raises none.
inline std::string raised(const ReportedFailure& failure) {
  try {
    failure.raise_if_any();
  } catch (const ornil::rt::RuntimeError& e) {
    return e.what();
  }
  return "";
}

}  // namespace ornil_agents::examples::common::testing
