/*
 * Maps the resource records to their wire names and handles the two kinds of contents. Each
 * describe fills a table that ties protocol keys to C++ members; validation and dumping both work
 * from it, so changing a key here changes reading and writing alike. A key not marked required may
 * be missing.
 */
#include "platform/mcp/types/resource.hpp"

#include "runtime/text/base64.hpp"

namespace ornil::mcp {

void Annotations::describe(rt::FieldTable& f) {
  f.field("audience", &Annotations::audience);
  // Runs on the optional itself: none passes, 0 and 1 pass, 1.5 throws. The test is negated so
  // that NaN, for which both comparisons are false, throws too.
  f.field("priority", &Annotations::priority).check([](const std::optional<double>& priority) {
    if (priority && !(*priority >= 0 && *priority <= 1))
      throw rt::ValueError("priority must be between 0 and 1");
  });
  f.field("lastModified", &Annotations::last_modified);
}

void Resource::describe(rt::FieldTable& f) {
  f.field("uri", &Resource::uri).required();
  f.field("name", &Resource::name).required();
  f.field("title", &Resource::title);
  f.field("description", &Resource::description);
  f.field("mimeType", &Resource::mime_type);
  f.field("annotations", &Resource::annotations);
  f.field("size", &Resource::size);
  f.field("_meta", &Resource::meta);
}

void ResourceTemplate::describe(rt::FieldTable& f) {
  f.field("uriTemplate", &ResourceTemplate::uri_template).required();
  f.field("name", &ResourceTemplate::name).required();
  f.field("title", &ResourceTemplate::title);
  f.field("description", &ResourceTemplate::description);
  f.field("mimeType", &ResourceTemplate::mime_type);
  f.field("annotations", &ResourceTemplate::annotations);
  f.field("_meta", &ResourceTemplate::meta);
}

void TextResourceContents::describe(rt::FieldTable& f) {
  f.field("uri", &TextResourceContents::uri).required();
  f.field("mimeType", &TextResourceContents::mime_type);
  f.field("text", &TextResourceContents::text).required();
  f.field("_meta", &TextResourceContents::meta);
}

void BlobResourceContents::describe(rt::FieldTable& f) {
  f.field("uri", &BlobResourceContents::uri).required();
  f.field("mimeType", &BlobResourceContents::mime_type);
  // Nothing here checks that the text is base64; that shows when bytes() is called.
  f.field("blob", &BlobResourceContents::blob).required();
  f.field("_meta", &BlobResourceContents::meta);
}

// Decodes afresh on each call and keeps nothing, so hold on to the result if it is needed twice.
rt::Bytes BlobResourceContents::bytes() const { return rt::base64::decode(blob); }

// Adds no tag of its own: the "text" or "blob" key of the record held is what tells a reader the
// kind.
rt::Value to_value(const ResourceContents& contents) {
  return std::visit([](const auto& c) { return to_value(c); }, contents);
}

void ReadResourceRequestParams::describe(rt::FieldTable& f) {
  f.field("uri", &ReadResourceRequestParams::uri).required();
  f.field("_meta", &ReadResourceRequestParams::meta);
}

void ReadResourceResult::describe(rt::FieldTable& f) {
  f.field("contents", &ReadResourceResult::contents).required();
  f.field("_meta", &ReadResourceResult::meta);
}

void ListResourcesResult::describe(rt::FieldTable& f) {
  f.field("resources", &ListResourcesResult::resources).required();
  // Goes back as the cursor of the next list request; absent on the last page.
  f.field("nextCursor", &ListResourcesResult::next_cursor);
  f.field("_meta", &ListResourcesResult::meta);
}

void ListResourceTemplatesResult::describe(rt::FieldTable& f) {
  f.field("resourceTemplates", &ListResourceTemplatesResult::resource_templates).required();
  f.field("nextCursor", &ListResourceTemplatesResult::next_cursor);
  f.field("_meta", &ListResourceTemplatesResult::meta);
}

}  // namespace ornil::mcp
