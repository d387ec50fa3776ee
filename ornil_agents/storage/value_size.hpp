// What a value costs in memory, as the storage layer books it: the UTF-8 length of its text form
// plus a fixed overhead per text, the same for every value.
#pragma once

#include <cstdint>

#include "runtime/value/value.hpp"

namespace ornil_agents::storage {

// The fixed per-text overhead booked on top of the bytes of a text form.
inline constexpr std::int64_t TEXT_FORM_OVERHEAD_BYTES = 49;

// The UTF-8 length of `value`'s text form (a text is its own text form) plus the overhead.
std::int64_t text_form_size(const ornil::rt::Value& value);

}  // namespace ornil_agents::storage
