// Reading the parts of a message or artifact.
#pragma once

#include <string>
#include <vector>

#include "platform/a2a/types/part.hpp"

namespace ornil::a2a {

// The text of every text part, in order, empty texts included; other kinds of part give nothing.
std::vector<std::string> get_text_parts(const std::vector<Part>& parts);

}  // namespace ornil::a2a
