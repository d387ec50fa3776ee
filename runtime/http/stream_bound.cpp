/*
 * Keeps a running byte count and throws when a limit would be passed.
 */
#include "runtime/http/stream_bound.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::rt {

void StreamBound::count(std::size_t size) {
  // counted_ never exceeds max_size_, so this subtraction cannot wrap; adding size first could.
  if (size > max_size_ - counted_)
    throw ValueError("a streamed reply sent more than " + name_ + " (" + std::to_string(max_size_) + " bytes)");
  counted_ += size;
}

}  // namespace ornil::rt
