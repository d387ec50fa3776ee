// Content blocks: what a tool result (and, later, a prompt or a sampling message) is made of.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/mcp/types/resource.hpp"
#include "platform/mcp/types/wire.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/tagged_union.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

struct TextContent : rt::Record<TextContent> {
  std::string type = "text";
  std::string text;
  std::optional<Annotations> annotations;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// An image carried as standard base64 text. The text is kept as the peer sent it; bytes() decodes it,
// strictly, when someone needs the data.
struct ImageContent : rt::Record<ImageContent> {
  std::string type = "image";
  std::string data;
  std::string mime_type;  // "mimeType"
  std::optional<Annotations> annotations;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);

  // rt::ValueError (the base64 decoder's message) when data is not base64.
  rt::Bytes bytes() const;
};

// Audio, carried as ImageContent carries an image.
struct AudioContent : rt::Record<AudioContent> {
  std::string type = "audio";
  std::string data;
  std::string mime_type;  // "mimeType"
  std::optional<Annotations> annotations;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);

  rt::Bytes bytes() const;
};

// A pointer to a resource the client may read; a Resource with a "type" of its own.
struct ResourceLink : rt::Record<ResourceLink, Resource> {
  std::string type = "resource_link";
  static void describe(rt::FieldTable& f);
};

// A resource's contents placed in the result itself.
struct EmbeddedResource : rt::Record<EmbeddedResource> {
  std::string type = "resource";
  ResourceContents resource;
  std::optional<Annotations> annotations;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// One content block, told apart on the wire by its "type": "text", "image", "audio",
// "resource_link" or "resource".
using ContentBlock = std::variant<TextContent, ImageContent, AudioContent, ResourceLink, EmbeddedResource>;

}  // namespace ornil::mcp

namespace ornil::mcp {

inline constexpr rt::UnionTags<5> kContentBlockTags{
    .name = "ContentBlock", .key = "type", .tags = {"text", "image", "audio", "resource_link", "resource"}};

}  // namespace ornil::mcp

template <>
struct ornil::rt::FieldCodec<ornil::mcp::ContentBlock>
    : TaggedUnionCodec<ornil::mcp::ContentBlock, ornil::mcp::kContentBlockTags> {};

namespace ornil::mcp {

rt::Value to_value(const ContentBlock& content);

}  // namespace ornil::mcp
