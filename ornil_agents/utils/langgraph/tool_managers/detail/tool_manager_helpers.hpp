// The metadata key of references, which the tool managers' files share.
#pragma once

#include <string>

#include "ornil_agents/utils/metadata_builders.hpp"
#include "runtime/value/enums.hpp"

namespace ornil_agents::utils::langgraph::tool_managers::detail {

// "references", the metadata key of the references a result carries.
inline const std::string& references_key() {
  static const std::string key(ornil::rt::to_string(MetadataFieldKeys::REFERENCES));
  return key;
}

}  // namespace ornil_agents::utils::langgraph::tool_managers::detail
