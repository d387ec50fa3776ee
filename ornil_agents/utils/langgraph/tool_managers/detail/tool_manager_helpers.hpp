// Small helpers the tool managers' files share: a value as text, and the metadata key of references.
#pragma once

#include <string>

#include "ornil_agents/utils/metadata_builders.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils::langgraph::tool_managers::detail {

// The text itself for a text value, the value's text form otherwise.
inline std::string text_form(const ornil::rt::Value& value) {
  return value.is_text() ? value.as_text() : value.str();
}

// "references", the metadata key of the references a result carries.
inline const std::string& references_key() {
  static const std::string key(ornil::rt::to_string(MetadataFieldKeys::REFERENCES));
  return key;
}

}  // namespace ornil_agents::utils::langgraph::tool_managers::detail
