// The memory-recall demo's closing report: a header with the run's times, one block per scenario
// (its success or failure block, the fetched memory cut to MemoryTestResult::MEMORY_DISPLAY_LIMIT
// characters), and the statistics with the closing verdict line.
#pragma once

#include <ostream>
#include <vector>

#include "examples/memory_recall/result.hpp"
#include "runtime/time/datetime.hpp"

namespace ornil_agents::examples::memory_recall {

// How the demo prints a time.
inline constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

// Prints the report of `results` (in scenario order) for a run that began at `start_time` and
// ends now (rt::local_now()). Values print in their text form, "None" when absent; the duration
// with two decimals, the success rate with one. For no results at all the rate is "n/a" and no
// closing verdict line is printed.
void print_test_summary(const std::vector<MemoryTestResult>& results, const ornil::rt::DateTime& start_time,
                        std::ostream& out);

}  // namespace ornil_agents::examples::memory_recall
