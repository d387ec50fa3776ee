// Building artifacts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/types/artifact.hpp"

namespace ornil::a2a {

// An artifact of those parts with a new random artifact id; callers may replace the id afterwards.
Artifact new_artifact(std::vector<Part> parts, std::string name,
                      std::optional<std::string> description = std::nullopt);

// new_artifact of one text part holding text.
Artifact new_text_artifact(std::string name, std::string text,
                           std::optional<std::string> description = std::nullopt);

}  // namespace ornil::a2a
