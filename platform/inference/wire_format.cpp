/*
 * Values leave as JSON text through to_json and come back through parse_object, and the rest
 * reshapes what lies between. Message content in its several accepted forms becomes one flat list
 * of parts, blocks are gathered into turns by role, and tool outputs become text. Malformed
 * content raises ValueError, while text_field and count_of are lenient and give an empty text or 0
 * for a value of another type.
 */
#include "platform/inference/wire_format.hpp"

#include "platform/inference/lm_invoker.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_inference::wire {

namespace rt = ornil::rt;

std::string to_json(const rt::Value& value) { return rt::dump_json(value, rt::JsonDumpOptions::wire()); }

rt::Value parse_object(std::string_view body) {
  rt::Value reply;
  try {
    reply = rt::parse_json(body, rt::JsonParseOptions::wire());
  } catch (const rt::ValueError&) {
    throw rt::ValueError("unreadable reply (not JSON): " + rt::utf8::excerpt(body));
  }
  // JSON such as "[1]" or "null" parses but stops here, so callers can look up keys in what they
  // get.
  if (!reply.is_map())
    throw rt::ValueError("unreadable reply (not a JSON object): " + rt::utf8::excerpt(body));
  return reply;
}

rt::Value parse_reply(const ModelId& model, std::string_view body) {
  try {
    return parse_object(body);
  } catch (const rt::ValueError& error) {
    throw ModelError(model, error.what());
  }
}

std::vector<ContentPart> content_parts(const rt::Value& content) {
  std::vector<ContentPart> parts;
  auto add_text = [&](const std::string& text) {
    // Empty texts leave no part, so null, "" and [""] all give an empty list.
    if (!text.empty()) parts.push_back(ContentPart{false, text, {}, {}});
  };
  if (content.is_null()) return parts;
  if (content.is_text()) {
    add_text(content.as_text());
    return parts;
  }
  if (!content.is_list())
    throw rt::ValueError("message content must be a text or a list of parts, not " + content.type_name());
  for (const rt::Value& part : content.as_list()) {
    if (part.is_text()) {
      add_text(part.as_text());
      continue;
    }
    const rt::Value type = part.get("type");
    const rt::Value image = part.get("image_url");
    if (type == rt::Value("text") && part.get("text").is_text()) {
      add_text(part.get("text").as_text());
    } else if (type == rt::Value("image_url") && image.is_text()) {
      parts.push_back(ContentPart{true, {}, image.as_text(), {}});
    } else if (type == rt::Value("image_url") && image.get("url").is_text()) {
      // Keys beside the URL travel on as options: {"url": U, "detail": "low"} gives the URL U and
      // {"detail": "low"}.
      rt::Map options = image.as_map();
      options.erase("url");
      parts.push_back(ContentPart{true, {}, image.get("url").as_text(), std::move(options)});
    } else {
      throw rt::ValueError("unsupported content part " + rt::utf8::excerpt(part.repr()));
    }
  }
  return parts;
}

// nullopt means a URL of another kind, while a malformed data: URL throws.
// "data:image/png;base64,AAAA" has the head "image/png;base64", which gives the mime type
// "image/png" and the data "AAAA".
std::optional<DataUrl> parse_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kBase64 = ";base64";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  const std::size_t comma = url.find(',');
  // Without a comma the head is left empty, which keeps npos out of the subtraction; the check
  // below then throws.
  std::string_view head =
      url.substr(kScheme.size(), comma == std::string_view::npos ? 0 : comma - kScheme.size());
  if (comma == std::string_view::npos || head.size() < kBase64.size() ||
      head.substr(head.size() - kBase64.size()) != kBase64)
    throw rt::ValueError("an image data: URL must be 'data:<mime type>;base64,<data>'");
  DataUrl out{std::string(head.substr(0, head.size() - kBase64.size())), std::string(url.substr(comma + 1))};
  if (out.mime_type.empty()) throw rt::ValueError("an image data: URL needs its mime type");
  rt::base64::decode(out.data);  // ValueError for data that is not base64
  return out;
}

void append_turn(rt::List& turns, const std::string& role, rt::List blocks, const std::string& content_key) {
  // Blocks of the same role in a row share one turn: user [a] then user [b] become user [a, b].
  // The last turn must already hold a list under content_key.
  if (!turns.empty() && turns.back().get("role") == rt::Value(role)) {
    rt::List& previous = turns.back().get(content_key).as_list();
    previous.insert(previous.end(), blocks.begin(), blocks.end());
    return;
  }
  turns.push_back(rt::make_map({{"role", role}, {content_key, rt::Value(std::move(blocks))}}));
}

std::string tool_output_text(const rt::Value& output) {
  // A text goes out without JSON quotes; anything else is dumped as JSON with non-ASCII characters
  // kept as they are.
  if (output.is_text()) return output.as_text();
  rt::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.default_fn = rt::json_default_str;
  return rt::dump_json(output, options);
}

std::string snake_to_camel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper_next = false;
  for (char c : name) {
    // The first character is kept even when it is '_': "max_tokens" gives "maxTokens", "_a_b"
    // gives "_aB", and "top_1" gives "top1".
    if (c == '_' && !out.empty()) {
      upper_next = true;
      continue;
    }
    out += upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper_next = false;
  }
  return out;
}

std::string text_field(const rt::Value& value, std::string_view key) {
  const rt::Value field = value.get(key);
  return field.is_text() ? field.as_text() : std::string();
}

std::int64_t count_of(const rt::Value& value) {
  if (value.is_int()) return value.as_int();
  // The fraction is dropped, so 12.0 and 12.9 both count as 12.
  if (value.is_double()) return static_cast<std::int64_t>(value.as_double());
  return 0;
}

}  // namespace ornil_inference::wire
