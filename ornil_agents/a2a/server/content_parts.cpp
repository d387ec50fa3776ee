/*
 * Turns loosely typed answer content into A2A message parts. Each list item is sorted by its shape
 * into a text, file or data part, and content that is not a list becomes a single text part. File
 * items are tried as inline bytes first and as an address second, and one that offers neither is
 * kept whole as a data part, so no item is dropped. The functions share no state, and the order of
 * the items is the order of the parts.
 */
#include "ornil_agents/a2a/server/content_parts.hpp"

#include <array>
#include <string_view>

#include "runtime/text/uuid.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;

namespace {

constexpr std::array<std::string_view, 6> kFileTypes = {"image", "image_url", "file", "audio", "video", "media"};

pa::Part text_part(std::string text) {
  pa::TextPart part;
  part.text = std::move(text);
  return pa::Part(std::move(part));
}

// An empty text or a value of another type counts as missing, which lets first_text move on to its
// next key: {"url": "", "uri": "x"} yields "x".
std::optional<std::string> text_at(const rt::Map& map, std::string_view key) {
  const rt::Value* value = map.find(key);
  if (value && value->is_text() && !value->as_text().empty()) return value->as_text();
  return std::nullopt;
}

std::optional<std::string> first_text(const rt::Map& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (std::optional<std::string> text = text_at(map, key)) return text;
  return std::nullopt;
}

// The address a part names: "url", "uri", or the "url" inside "image_url" / "file_url" maps.
std::optional<std::string> url_of(const rt::Map& map) {
  // Plain texts under any of the four keys win over nested maps, so a "file_url" text is chosen
  // before the "url" inside an "image_url" map.
  if (std::optional<std::string> url = first_text(map, {"url", "uri", "image_url", "file_url"})) return url;
  for (std::string_view key : {"image_url", "file_url"}) {
    const rt::Value* inner = map.find(key);
    if (inner && inner->is_map())
      if (std::optional<std::string> url = text_at(inner->as_map(), "url")) return url;
  }
  return std::nullopt;
}

pa::FileWithBytes inline_file(std::string bytes, std::optional<std::string> mime, std::optional<std::string> name) {
  pa::FileWithBytes file;
  file.bytes = std::move(bytes);
  file.mime_type = std::move(mime);
  file.name = std::move(name);
  return file;
}

std::optional<pa::Part> file_part(const rt::Map& map) {
  std::optional<std::string> mime = first_text(map, {"mime_type", "mimeType"});
  const std::optional<std::string> name = first_text(map, {"name", "filename"});
  pa::FilePart part;
  // Inline data wins over any address in the same map. The text is passed on as it stands, without
  // decoding or checking the base64.
  if (std::optional<std::string> data = first_text(map, {"data", "base64", "bytes"})) {
    part.file = inline_file(std::move(*data), mime, name);
    return pa::Part(std::move(part));
  }
  std::optional<std::string> url = url_of(map);
  if (!url) return std::nullopt;
  // data:<mime>;base64,<bytes> carries the file itself.
  constexpr std::string_view kData = "data:";
  if (url->rfind(kData, 0) == 0) {
    // For "data:image/png;base64,AAAA" the marker is at 14: the type is the 9 characters from 5,
    // and the bytes start at 14 + 8 = 22. A data URL without this marker falls through and is sent
    // as a uri.
    const std::size_t marker = url->find(";base64,");
    if (marker != std::string::npos) {
      std::string url_mime = url->substr(kData.size(), marker - kData.size());
      // A type named by the map itself takes precedence over the one in the URL.
      if (!mime && !url_mime.empty()) mime = std::move(url_mime);
      part.file = inline_file(url->substr(marker + 8), mime, name);
      return pa::Part(std::move(part));
    }
  }
  pa::FileWithUri file;
  file.uri = std::move(*url);
  file.mime_type = mime;
  file.name = name;
  part.file = std::move(file);
  return pa::Part(std::move(part));
}

pa::Part part_of(const rt::Value& item) {
  if (item.is_text()) return text_part(item.as_text());
  if (!item.is_map()) return text_part(item.is_null() ? std::string() : item.str());
  const rt::Map& map = item.as_map();
  const rt::Value type = map.get("type");
  const std::string kind = type.is_text() ? type.as_text() : std::string();
  const rt::Value* text = map.find("text");
  // An untyped map is text only if "text" is its sole key: {"text": "hi"} becomes a text part,
  // while {"text": "hi", "id": 1} stays a data part so that "id" is not lost.
  if ((kind == "text" || (kind.empty() && map.size() == 1)) && text && text->is_text())
    return text_part(text->as_text());
  for (std::string_view file_type : kFileTypes)
    if (kind == file_type)
      if (std::optional<pa::Part> part = file_part(map)) return *part;
  pa::DataPart data;
  data.data = map;
  return pa::Part(std::move(data));
}

}  // namespace

std::vector<pa::Part> content_to_parts(const rt::Value& content) {
  std::vector<pa::Part> parts;
  if (content.is_list()) {
    for (const rt::Value& item : content.as_list()) parts.push_back(part_of(item));
  } else if (content.is_text()) {
    parts.push_back(text_part(content.as_text()));
  } else {
    // A map given directly, not inside a list, also lands here and is sent in its text form, not
    // as a data part. An empty list, by contrast, yields no parts at all.
    parts.push_back(text_part(content.is_null() ? std::string() : content.str()));
  }
  return parts;
}

pa::Message content_message(const rt::Value& content, std::optional<std::string> task_id,
                            std::optional<std::string> context_id) {
  pa::Message message;
  message.role = pa::Role::agent;
  message.parts = content_to_parts(content);
  message.message_id = rt::Uuid::random4().str();
  message.task_id = std::move(task_id);
  message.context_id = std::move(context_id);
  return message;
}

}  // namespace ornil_agents::a2a::server
