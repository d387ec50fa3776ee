/*
 * Maps an artifact to its wire object, in which only artifactId and parts must be present.
 */
#include "platform/a2a/types/artifact.hpp"

namespace ornil::a2a {

void Artifact::describe(rt::FieldTable& f) {
  f.field("artifactId", &Artifact::artifact_id).required();
  f.field("name", &Artifact::name);
  f.field("description", &Artifact::description);
  f.field("parts", &Artifact::parts).required();
  f.field("metadata", &Artifact::metadata);
  f.field("extensions", &Artifact::extensions);
}

}  // namespace ornil::a2a
