/*
 * Ties the content block records to their JSON keys, decodes media data and turns a block into a
 * value. Each describe() registers its "type" through detail::type_tag, which refuses any text but
 * that record's own tag.
 */
#include "platform/mcp/types/content.hpp"

#include "platform/mcp/types/detail/record_fields.hpp"
#include "runtime/text/base64.hpp"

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

// Decodes afresh on each call and keeps nothing, so a caller that needs the bytes twice should
// hold on to them.
rt::Bytes ImageContent::bytes() const { return rt::base64::decode(data); }

void AudioContent::describe(rt::FieldTable& f) {
  detail::type_tag(f, &AudioContent::type, "audio");
  f.field("data", &AudioContent::data).required();
  f.field("mimeType", &AudioContent::mime_type).required();
  f.field("annotations", &AudioContent::annotations);
  f.field("_meta", &AudioContent::meta);
}

rt::Bytes AudioContent::bytes() const { return rt::base64::decode(data); }

// Adds just the tag; the other fields come from Resource, the record's base.
void ResourceLink::describe(rt::FieldTable& f) { detail::type_tag(f, &ResourceLink::type, "resource_link"); }

void EmbeddedResource::describe(rt::FieldTable& f) {
  detail::type_tag(f, &EmbeddedResource::type, "resource");
  f.field("resource", &EmbeddedResource::resource).required();
  f.field("annotations", &EmbeddedResource::annotations);
  f.field("_meta", &EmbeddedResource::meta);
}

rt::Value to_value(const ContentBlock& content) {
  // The visitor passes the concrete record, so the inner call picks that record's own to_value,
  // not this overload.
  return std::visit([](const auto& c) { return to_value(c); }, content);
}

}  // namespace ornil::mcp
