// Resources: what a server lists (resources/list, resources/templates/list) and what reading one
// gives (resources/read), with the annotations that content and resources may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mcp/types/wire.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/tagged_union.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

ORNIL_STRING_ENUM(Role, (USER, "user"), (ASSISTANT, "assistant"));

// Hints for the client about how an object is used or shown.
struct Annotations : rt::Record<Annotations> {
  std::optional<std::vector<Role>> audience;
  std::optional<double> priority;            // 0 (least important) to 1 (most)
  std::optional<std::string> last_modified;  // "lastModified", an ISO 8601 time
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// One resource a server can be read for.
struct Resource : rt::Record<Resource> {
  std::string uri;
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;  // "mimeType"
  std::optional<Annotations> annotations;
  std::optional<int64_t> size;  // in bytes, before any base64 encoding
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// A family of resources named by an RFC 6570 URI template.
struct ResourceTemplate : rt::Record<ResourceTemplate> {
  std::string uri_template;  // "uriTemplate"
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;  // "mimeType"
  std::optional<Annotations> annotations;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The contents of a resource as text.
struct TextResourceContents : rt::Record<TextResourceContents> {
  std::string uri;
  std::optional<std::string> mime_type;  // "mimeType"
  std::string text;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The contents of a resource as binary data, carried as standard base64 text. The text is kept as
// the server sent it; bytes() decodes it, strictly, when someone needs the data.
struct BlobResourceContents : rt::Record<BlobResourceContents> {
  std::string uri;
  std::optional<std::string> mime_type;  // "mimeType"
  std::string blob;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);

  // rt::ValueError (the base64 decoder's message) when blob is not base64.
  rt::Bytes bytes() const;
};

// Text or blob contents, told apart on the wire by which of "text" and "blob" is present.
using ResourceContents = std::variant<TextResourceContents, BlobResourceContents>;

// Text contents when "text" is present, blob contents when "blob" is (text first, as the protocol
// lists it, when a peer sends both); a map with neither is refused.
inline constexpr rt::UnionTags<2> kResourceContentsTags{.name = "ResourceContents",
                                                        .content_keys = {"text", "blob"},
                                                        .errors_at = rt::UnionErrorsAt::Alternative};

}  // namespace ornil::mcp

template <>
struct ornil::rt::FieldCodec<ornil::mcp::ResourceContents>
    : TaggedUnionCodec<ornil::mcp::ResourceContents, ornil::mcp::kResourceContentsTags> {};

namespace ornil::mcp {

rt::Value to_value(const ResourceContents& contents);

// Params of resources/read.
struct ReadResourceRequestParams : rt::Record<ReadResourceRequestParams> {
  std::string uri;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The result of resources/read.
struct ReadResourceResult : rt::Record<ReadResourceResult> {
  std::vector<ResourceContents> contents;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The result of resources/list: one page, and the cursor of the next when there is one.
struct ListResourcesResult : rt::Record<ListResourcesResult> {
  std::vector<Resource> resources;
  std::optional<std::string> next_cursor;  // "nextCursor"
  std::optional<rt::Map> meta;             // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The result of resources/templates/list.
struct ListResourceTemplatesResult : rt::Record<ListResourceTemplatesResult> {
  std::vector<ResourceTemplate> resource_templates;  // "resourceTemplates"
  std::optional<std::string> next_cursor;            // "nextCursor"
  std::optional<rt::Map> meta;                       // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::mcp
