// An artifact: an output the agent made for a task, as parts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/types/part.hpp"
#include "platform/a2a/types/wire_record.hpp"

namespace ornil::a2a {

// {"artifactId", "name"?, "description"?, "parts", "metadata"?, "extensions"?}
struct Artifact : WireRecord<Artifact> {
  std::string artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::vector<Part> parts;
  std::optional<rt::Map> metadata;
  std::optional<std::vector<std::string>> extensions;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::a2a
