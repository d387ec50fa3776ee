// The parts of a message or artifact: text, a file (inline bytes or a URI) or structured data, told
// apart on the wire by their `kind`.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/a2a/types/wire_record.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/tagged_union.hpp"
#include "runtime/value/value.hpp"

namespace ornil::a2a {

// {"kind": "text", "text", "metadata"?}
struct TextPart : WireRecord<TextPart> {
  std::string kind = "text";
  std::string text;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// A file carried inline: {"bytes" (base64 text), "mimeType"?, "name"?}.
struct FileWithBytes : WireRecord<FileWithBytes> {
  std::string bytes;
  std::optional<std::string> mime_type;
  std::optional<std::string> name;
  static void describe(rt::FieldTable& f);
};

// A file by reference: {"uri", "mimeType"?, "name"?}.
struct FileWithUri : WireRecord<FileWithUri> {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> name;
  static void describe(rt::FieldTable& f);
};

// A file object holds "bytes" or "uri", never both.
using FileContent = std::variant<FileWithBytes, FileWithUri>;

// {"kind": "file", "file", "metadata"?}
struct FilePart : WireRecord<FilePart> {
  std::string kind = "file";
  FileContent file;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// {"kind": "data", "data" (an object), "metadata"?}
struct DataPart : WireRecord<DataPart> {
  std::string kind = "data";
  rt::Map data;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// One part of any kind; `root` holds it.
//
// Reading picks the kind from "kind"; a part without one is taken by the key it carries ("text",
// "file" or "data"), as peers that write {"type": "text", "text": ...} send it. An unknown kind, or a
// part with neither, is refused.
struct Part {
  std::variant<TextPart, FilePart, DataPart> root;

  Part() = default;
  Part(TextPart part) : root(std::move(part)) {}
  Part(FilePart part) : root(std::move(part)) {}
  Part(DataPart part) : root(std::move(part)) {}

  rt::Value to_value() const;
  static Part from_value(const rt::Value& value);

  bool operator==(const Part& other) const = default;
};

}  // namespace ornil::a2a

namespace ornil::a2a {

inline constexpr rt::UnionTags<3> kPartTags{.name = "Part",
                                            .key = "kind",
                                            .tags = {"text", "file", "data"},
                                            .content_keys = {"text", "file", "data"},
                                            .errors_at = rt::UnionErrorsAt::Union};

}  // namespace ornil::a2a

// Lets records hold parts as fields (a message's or an artifact's "parts").
template <>
struct ornil::rt::FieldCodec<ornil::a2a::Part> {
  using Root = TaggedUnionCodec<decltype(ornil::a2a::Part::root), ornil::a2a::kPartTags>;
  static std::string label() { return Root::label(); }
  static bool exact(const Value& v) { return Root::exact(v); }
  static bool load(const Value& input, ornil::a2a::Part& out, FieldIssues& issues) {
    return Root::load(input, out.root, issues);
  }
  static Value read(const ornil::a2a::Part& part, const DumpOptions* dump) {
    return Root::read(part.root, dump);
  }
  static void write(const ornil::a2a::Part& part, JsonWriter& out, const DumpOptions& dump) {
    Root::write(part.root, out, dump);
  }
};
