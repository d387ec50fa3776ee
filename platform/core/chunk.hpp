// A reference chunk: one piece of retrieved or produced content, with metadata saying where it came
// from. Tools return them; the agent collects them per run and hands them on in event metadata.
#pragma once

#include <optional>
#include <string>

#include "runtime/value/record.hpp"

namespace ornil_core {

// Built with model_validate (or make): content must be text or bytes, metadata a mapping, and each
// refusal raises ValidationError. The fields stay plain public members, so a chunk can be given
// any value afterwards; readers that care (reference validation) check them again.
struct Chunk : ornil::rt::Record<Chunk> {
  std::optional<std::string> id;  // none unless the producer names the chunk
  ornil::rt::Value content = "";  // text or bytes, kept apart: b"x" never equals "x"
  ornil::rt::Value metadata = ornil::rt::make_map();
  std::optional<double> score;  // relevance, when a retriever gives one

  static void describe(ornil::rt::FieldTable& f);

  // The usual construction: content and metadata, validated.
  static std::shared_ptr<Chunk> make(ornil::rt::Value content,
                                     ornil::rt::Value metadata = ornil::rt::make_map());

  std::string repr() const override;
};

}  // namespace ornil_core
