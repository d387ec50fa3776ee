#include "platform/mcp/types/content.hpp"

#include <array>
#include <string_view>

#include "platform/mcp/types/detail/record_fields.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::mcp {

void TextContent::describe(rt::FieldTable& f) {
  detail::type_tag(f, &TextContent::type, "text");
  f.field("text", &TextContent::text).required();
  f.field("annotations", &TextContent::annotations);
  f.field("_meta", &TextContent::meta);
}

void ImageContent::describe(rt::FieldTable& f) {
  detail::type_tag(f, &ImageContent::type, "image");
  f.field("data", &ImageContent::data).required();
  f.field("mimeType", &ImageContent::mime_type).required();
  f.field("annotations", &ImageContent::annotations);
  f.field("_meta", &ImageContent::meta);
}

rt::Bytes ImageContent::bytes() const { return rt::base64::decode(data); }

void AudioContent::describe(rt::FieldTable& f) {
  detail::type_tag(f, &AudioContent::type, "audio");
  f.field("data", &AudioContent::data).required();
  f.field("mimeType", &AudioContent::mime_type).required();
  f.field("annotations", &AudioContent::annotations);
  f.field("_meta", &AudioContent::meta);
}

rt::Bytes AudioContent::bytes() const { return rt::base64::decode(data); }

void ResourceLink::describe(rt::FieldTable& f) { detail::type_tag(f, &ResourceLink::type, "resource_link"); }

void EmbeddedResource::describe(rt::FieldTable& f) {
  detail::type_tag(f, &EmbeddedResource::type, "resource");
  f.field("resource", &EmbeddedResource::resource).required();
  f.field("annotations", &EmbeddedResource::annotations);
  f.field("_meta", &EmbeddedResource::meta);
}

template <>
ContentBlock from_value<ContentBlock>(const rt::Value& wire) {
  ContentBlock content;
  rt::detail::Issues issues;
  if (!rt::FieldCodec<ContentBlock>::load(wire, content, issues))
    throw rt::ValidationError("ContentBlock", std::move(issues.errors));
  return content;
}

rt::Value to_value(const ContentBlock& content) {
  return std::visit([](const auto& c) { return to_value(c); }, content);
}

}  // namespace ornil::mcp

namespace ornil::rt {

namespace {

// The "type" of each alternative of ContentBlock, in the variant's order.
constexpr std::array<std::string_view, 5> kContentTags = {"text", "image", "audio", "resource_link",
                                                          "resource"};

}  // namespace

bool FieldCodec<mcp::ContentBlock>::exact(const Value& v) {
  mcp::ContentBlock scratch;
  return mcp::detail::take_alternative_object(v, scratch);
}

bool FieldCodec<mcp::ContentBlock>::load(const Value& input, mcp::ContentBlock& out, detail::Issues& issues) {
  if (mcp::detail::take_alternative_object(input, out)) return true;
  if (!input.is_map()) {
    issues.add("Input should be a valid dictionary", "dict_type");
    return false;
  }
  const Value* tag = input.find("type");
  if (!tag || !tag->is_text()) {
    issues.add("Unable to extract tag using discriminator 'type'", "union_tag_not_found");
    return false;
  }
  for (size_t i = 0; i < kContentTags.size(); ++i)
    if (tag->as_text() == kContentTags[i])
      return mcp::detail::load_alternative(i, tag->as_text(), input, out, issues);
  std::string expected;
  for (size_t i = 0; i < kContentTags.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += repr_text(kContentTags[i]);
  }
  issues.add("Input tag " + repr_text(tag->as_text()) +
                 " found using 'type' does not match any of the expected tags: " + expected,
             "union_tag_invalid");
  return false;
}

Value FieldCodec<mcp::ContentBlock>::read(const mcp::ContentBlock& v, const DumpOptions* dump) {
  return mcp::detail::read_alternative(v, dump);
}

}  // namespace ornil::rt
