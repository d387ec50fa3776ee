/*
 * Adds 49 to the byte length of a value's text form: the text "hi" books 51.
 */
#include "ornil_agents/storage/value_size.hpp"

namespace ornil_agents::storage {

std::int64_t text_form_size(const ornil::rt::Value& value) {
  const std::size_t bytes = value.is_text() ? value.as_text().size() : value.str().size();
  return static_cast<std::int64_t>(bytes) + TEXT_FORM_OVERHEAD_BYTES;
}

}  // namespace ornil_agents::storage
