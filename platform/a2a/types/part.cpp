#include "platform/a2a/types/part.hpp"

#include <memory>
#include <string_view>
#include <type_traits>

namespace ornil::a2a {

void TextPart::describe(rt::FieldTable& f) {
  kind_field(f, &TextPart::kind, "text");
  f.field("text", &TextPart::text).required();
  f.field("metadata", &TextPart::metadata);
}

void FileWithBytes::describe(rt::FieldTable& f) {
  f.field("bytes", &FileWithBytes::bytes).required();
  f.field("mimeType", &FileWithBytes::mime_type);
  f.field("name", &FileWithBytes::name);
}

void FileWithUri::describe(rt::FieldTable& f) {
  f.field("uri", &FileWithUri::uri).required();
  f.field("mimeType", &FileWithUri::mime_type);
  f.field("name", &FileWithUri::name);
}

void FilePart::describe(rt::FieldTable& f) {
  kind_field(f, &FilePart::kind, "file");
  // Whichever of the two a file object validates as, the other's key must not ride along as an extra.
  f.field("file", &FilePart::file).required().check([](const FileContent& file) {
    bool both = std::visit(
        [](const auto& content) {
          using T = std::decay_t<decltype(content)>;
          return content.extras().contains(std::is_same_v<T, FileWithBytes> ? "uri" : "bytes");
        },
        file);
    if (both) throw rt::ValueError("a file holds either bytes or uri, not both");
  });
  f.field("metadata", &FilePart::metadata);
}

void DataPart::describe(rt::FieldTable& f) {
  kind_field(f, &DataPart::kind, "data");
  f.field("data", &DataPart::data).required();
  f.field("metadata", &DataPart::metadata);
}

rt::Value Part::to_value() const {
  const rt::DumpOptions options{.exclude_none = true};
  return rt::FieldCodec<Part>::read(*this, &options);
}

Part Part::from_value(const rt::Value& value) {
  Part part;
  rt::detail::Issues issues;
  if (!rt::FieldCodec<Part>::load(value, part, issues))
    throw rt::ValidationError("Part", std::move(issues.errors));
  return part;
}

}  // namespace ornil::a2a

namespace ornil::rt {

namespace {

// The part's kind: its "kind", or else the kind whose content key it carries; empty when it has neither.
std::string_view part_kind(const Map& part, detail::Issues& issues, bool& ok) {
  if (const Value* kind = part.find("kind")) {
    if (kind->is_text()) return kind->as_text();
    detail::LocScope at(issues, "kind");
    issues.add("Input should be a valid string", "string_type");
    ok = false;
    return {};
  }
  for (std::string_view key : {"text", "file", "data"})
    if (part.contains(key)) return key;
  issues.add("Unable to extract tag using discriminator 'kind'", "union_tag_not_found");
  ok = false;
  return {};
}

template <class P>
bool load_part(const Value& input, a2a::Part& out, detail::Issues& issues) {
  P part;
  if (!FieldCodec<P>::load(input, part, issues)) return false;
  out.root = std::move(part);
  return true;
}

}  // namespace

bool FieldCodec<a2a::Part>::load(const Value& input, a2a::Part& out, detail::Issues& issues) {
  if (!input.is_map()) {
    issues.add("Input should be a valid dictionary or instance of Part", "model_type");
    return false;
  }
  bool ok = true;
  std::string_view kind = part_kind(input.as_map(), issues, ok);
  if (!ok) return false;
  if (kind == "text") return load_part<a2a::TextPart>(input, out, issues);
  if (kind == "file") return load_part<a2a::FilePart>(input, out, issues);
  if (kind == "data") return load_part<a2a::DataPart>(input, out, issues);
  issues.add("Input tag '" + std::string(kind) +
                 "' found using 'kind' does not match any of the expected tags: 'text', 'file', 'data'",
             "union_tag_invalid");
  return false;
}

Value FieldCodec<a2a::Part>::read(const a2a::Part& part, const DumpOptions* dump) {
  return std::visit(
      [dump](const auto& p) -> Value {
        using P = std::decay_t<decltype(p)>;
        if (dump) return Value(p.model_dump(DumpOptions{dump->exclude_none, {}}));
        return Value(std::make_shared<P>(p));
      },
      part.root);
}

}  // namespace ornil::rt
