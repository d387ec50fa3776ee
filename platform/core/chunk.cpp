/*
 * Declares a chunk's fields with their checks, and builds and prints chunks through that field
 * table.
 */
#include "platform/core/chunk.hpp"

namespace ornil_core {

namespace rt = ornil::rt;

void Chunk::describe(rt::FieldTable& f) {
  f.field("id", &Chunk::id);
  // Text and bytes both pass and keep their kind; a number or a null is refused.
  f.field("content", &Chunk::content).required().check([](const rt::Value& v) {
    if (!v.is_text() && !v.is_bytes())
      throw rt::ValueError("content must be text or bytes, not " + v.type_name());
  });
  // Kept as given (the caller's own mapping), so a chunk reads back exactly what it was built from.
  f.field("metadata", &Chunk::metadata).check([](const rt::Value& v) {
    if (!v.is_map()) throw rt::ValueError("metadata must be a mapping, not " + v.type_name());
  });
  f.field("score", &Chunk::score);
}

std::shared_ptr<Chunk> Chunk::make(rt::Value content, rt::Value metadata) {
  // Going through model_validate applies the checks in describe, which filling the members
  // directly would skip; the validated record then moves into shared ownership.
  return std::make_shared<Chunk>(
      model_validate(rt::Map{{"content", std::move(content)}, {"metadata", std::move(metadata)}}));
}

std::string Chunk::repr() const {
  std::string out = "Chunk(";
  bool first = true;
  for (const auto& [name, value] : model_dump()) {
    out += (first ? "" : ", ") + name + "=" + value.repr();
    first = false;
  }
  return out + ")";
}

}  // namespace ornil_core
