/*
 * Fills in artifacts from caller-supplied content, taking arguments by value and moving them in.
 */
#include "platform/a2a/utils/artifact.hpp"

#include <utility>

#include "runtime/text/uuid.hpp"

namespace ornil::a2a {

Artifact new_artifact(std::vector<Part> parts, std::string name, std::optional<std::string> description) {
  Artifact artifact;
  artifact.artifact_id = rt::Uuid::random4().str();
  artifact.name = std::move(name);
  artifact.description = std::move(description);
  artifact.parts = std::move(parts);
  return artifact;
}

Artifact new_text_artifact(std::string name, std::string text, std::optional<std::string> description) {
  TextPart part;
  part.text = std::move(text);
  // The braces make a one-element vector, so the id and the other fields are set in new_artifact
  // alone.
  return new_artifact({Part(std::move(part))}, std::move(name), std::move(description));
}

}  // namespace ornil::a2a
