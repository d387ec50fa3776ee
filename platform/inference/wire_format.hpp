// Pieces of the provider wire formats that every back end shares: compact JSON, reading a reply,
// the parts of a message's content, data: URLs, tool outputs as text and hyperparameter names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/inference/schema.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference::wire {

// Compact JSON with UTF-8 left as it is: what request bodies are sent as.
std::string to_json(const ornil::rt::Value& value);

// A request's JSON text, its body made by `build` and written, both on a worker: the body of a
// conversation of many thousand messages takes the loop longer than its other clients can wait.
// `build` holds by value all it reads (a cancelled caller leaves the work running to its end).
template <class Build>
ornil::rt::Awaitable<std::string> request_text(Build build) {
  auto write = [build = std::move(build)]() mutable { return to_json(ornil::rt::Value(build())); };
  co_return co_await ornil::rt::to_thread(std::move(write));
}

// The model's answer read into its output by `read`, on a worker: an answer of many thousand tool
// calls takes the loop longer to read than its other clients can wait. `read` holds by value all it
// reads, as `build` does above.
template <class Read>
ornil::rt::Awaitable<std::invoke_result_t<Read&>> read_output(Read read) {
  co_return co_await ornil::rt::to_thread(std::move(read));
}

// A reply body or a streamed event as a JSON object; ValueError "unreadable reply (not JSON): <its
// start>" (or "not a JSON object") for anything else, quoting rt::utf8::excerpt of it.
ornil::rt::Value parse_object(std::string_view body);
// The same failure as a ModelError naming the model.
ornil::rt::Value parse_reply(const ModelId& model, std::string_view body);

// One part of a message's content, in the neutral form the back ends translate.
struct ContentPart {
  bool is_image = false;
  std::string text;              // a text part
  std::string image_url;         // an image part: http(s) or data: URL
  ornil::rt::Map image_options;  // the image part's other entries ("detail"), which OpenAI takes
};

// The parts of a message content (a text, a list of parts, or null for none): plain texts, "text"
// parts, and "image_url" parts whose "image_url" is a URL or {"url", ...}. Empty texts are dropped.
// Raises ValueError for a part of another kind.
std::vector<ContentPart> content_parts(const ornil::rt::Value& content);

// A "data:<mime>;base64,<data>" URL taken apart; `data` stays base64.
struct DataUrl {
  std::string mime_type;
  std::string data;
};

// None for a URL that is not a data: URL; ValueError for a data: URL that is not base64.
std::optional<DataUrl> parse_data_url(std::string_view url);

// Appends the turn {"role": role, <content_key>: blocks} to `turns`, or the blocks to the last turn
// when that has the same role: the APIs whose turns alternate take neighbours of one role as one.
void append_turn(ornil::rt::List& turns, const std::string& role, ornil::rt::List blocks,
                 const std::string& content_key);

// A tool output as the model reads it: a text as it is, any other value as its JSON text.
std::string tool_output_text(const ornil::rt::Value& output);

// "max_output_tokens" -> "maxOutputTokens"; names without "_" stay as they are.
std::string snake_to_camel(std::string_view name);

// A text field of a reply; empty when it is absent or not a text.
std::string text_field(const ornil::rt::Value& value, std::string_view key);

// An integer count from a reply field; 0 when it is absent or not a number.
std::int64_t count_of(const ornil::rt::Value& value);

}  // namespace ornil_inference::wire
