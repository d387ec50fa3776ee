/*
 * Keeps one process-wide set of operation names behind a mutex: instrument adds names and
 * is_instrumented looks them up, from whatever thread.
 */
#include "platform/connectors/functions_instrumentor.hpp"

#include <mutex>
#include <set>

namespace tarvo_core {

namespace {
std::mutex instrumented_mutex;
// The transparent std::less<> lets find take a string_view without building a string.
std::set<std::string, std::less<>> instrumented;
}  // namespace

void TARVOFunctionsInstrumentor::instrument(const std::vector<InstrumentedOperation>& methods) {
  std::lock_guard lock(instrumented_mutex);
  for (const auto& m : methods) instrumented.insert(m.qualified_name);
}

bool is_instrumented(std::string_view qualified_name) {
  std::lock_guard lock(instrumented_mutex);
  return instrumented.find(qualified_name) != instrumented.end();
}

}  // namespace tarvo_core
