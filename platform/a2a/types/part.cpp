/*
 * Maps the kinds of message part to their wire objects and converts a Part to and from a Value.
 * Each kind writes its own tag, and a file part also checks that its content has a single source.
 */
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
          // Keys that describe() does not name land in extras(), so a file with both keys read as
          // FileWithBytes still has "uri" there. The decay is needed because decltype(content) is
          // a const reference, which would never equal FileWithBytes and would make the test look
          // for "bytes" in both cases.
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
  // Leaves empty optional members out, so a part without metadata has no "metadata" key instead of
  // a null one.
  const rt::DumpOptions options{.exclude_none = true};
  return rt::FieldCodec<Part>::read(*this, &options);
}

Part Part::from_value(const rt::Value& value) { return rt::validate<Part>(value); }

}  // namespace ornil::a2a
