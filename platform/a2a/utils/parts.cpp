/*
 * Picks the text alternative out of each part's variant, so result indexes need not match part
 * indexes.
 */
#include "platform/a2a/utils/parts.hpp"

#include <variant>

namespace ornil::a2a {

std::vector<std::string> get_text_parts(const std::vector<Part>& parts) {
  std::vector<std::string> texts;
  for (const Part& part : parts)
    if (const auto* text = std::get_if<TextPart>(&part.root)) texts.push_back(text->text);
  return texts;
}

}  // namespace ornil::a2a
