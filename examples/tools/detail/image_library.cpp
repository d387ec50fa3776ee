// Whether the image library is there: fixed by the build, and switched off by tests that check what
// each tool does without it.
#include <atomic>

#include "examples/tools/detail/canvas.hpp"

namespace ornil_agents::examples::tools::detail {
namespace {
std::atomic<bool> pretending_missing{false};
}  // namespace

bool image_library_available() {
#if ORNIL_EXAMPLES_CAIRO
  return !pretending_missing.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void pretend_image_library_missing(bool missing) {
  pretending_missing.store(missing, std::memory_order_relaxed);
}

}  // namespace ornil_agents::examples::tools::detail
