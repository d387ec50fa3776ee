// The Anthropic messages back end: POST {base}/v1/messages, plain or streamed as server-sent events.
#include <map>
#include <utility>

#include "platform/inference/builder.hpp"
#include "platform/inference/keyed_invoker.hpp"
#include "platform/inference/provider_http.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/http/types.hpp"
#include "runtime/text/text_pieces.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_inference {

namespace {

namespace rt = ornil::rt;

// Goes out as the "anthropic-version" header, which fixes the request and reply format the code
// below relies on.
constexpr const char* kApiVersion = "2023-06-01";
// The API requires a limit on the answer; this one when no hyperparameter sets it.
constexpr std::int64_t kDefaultMaxTokens = 4096;
// Body entries the invoker writes itself, which a hyperparameter may not replace.
constexpr std::string_view kReservedKeys[] = {"model", "messages", "system", "tools", "stream"};

rt::Value text_block(const std::string& text) { return rt::make_map({{"type", "text"}, {"text", text}}); }

// The API wants inline images split up: "data:image/png;base64,AAAA" becomes media_type
// "image/png" and data "AAAA". A string that does not parse as a data: URL is passed on as a link
// for the API to fetch.
rt::Value image_block(const std::string& url) {
  rt::Value source;
  if (std::optional<wire::DataUrl> data = wire::parse_data_url(url))
    source = rt::make_map({{"type", "base64"}, {"media_type", data->mime_type}, {"data", data->data}});
  else
    source = rt::make_map({{"type", "url"}, {"url", url}});
  return rt::make_map({{"type", "image"}, {"source", source}});
}

// The order matters: the API wants the tool results of a user turn ahead of its other content. An
// empty list means the message has nothing to send, and add_conversation then skips it.
rt::List content_blocks(const Message& message) {
  rt::List blocks;
  for (const ToolResult& result : message.tool_results())
    blocks.push_back(rt::make_map({{"type", "tool_result"},
                                   {"tool_use_id", result.id},
                                   {"content", wire::tool_output_text(result.output)}}));
  for (const wire::ContentPart& part : wire::content_parts(message.content()))
    blocks.push_back(part.is_image ? image_block(part.image_url) : text_block(part.text));
  for (const ToolCall& call : message.tool_calls())
    blocks.push_back(
        rt::make_map({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.args}}));
  return blocks;
}

// System entries become the top-level "system" text; the others alternate user and assistant
// turns, neighbours of one role merged into one turn as the API expects.
void add_conversation(const std::vector<Message>& messages, rt::Map& body) {
  // System entries are collected from anywhere in the conversation, so their position among the
  // turns is lost. "A" and "B" become "A", a blank line, then "B".
  std::string system;
  rt::List turns;
  for (const Message& message : messages) {
    if (message.role() == MessageRole::SYSTEM) {
      const std::string text = message.text();
      if (!text.empty()) system += (system.empty() ? "" : "\n\n") + text;
      continue;
    }
    rt::List blocks = content_blocks(message);
    // A message without blocks adds no turn, since the API refuses empty content. Its neighbours
    // may then meet: user, empty assistant, user ends up as one user turn.
    if (!blocks.empty())
      wire::append_turn(turns, std::string(rt::to_string(message.role())), std::move(blocks), "content");
  }
  if (!system.empty()) body.set("system", system);
  body.set("messages", rt::Value(std::move(turns)));
}

rt::Value tool_list(const std::vector<ToolDefinition>& tools) {
  rt::List list;
  for (const ToolDefinition& tool : tools)
    list.push_back(rt::make_map(
        {{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}}));
  return rt::Value(std::move(list));
}

// An error event (or error body) of the API as the status its type stands for, so that the
// retry rules treat it as they would the same error sent as a status.
int status_of_error_type(const std::string& type) {
  static const std::map<std::string, int, std::less<>> statuses{{"invalid_request_error", 400},
                                                                {"authentication_error", 401},
                                                                {"permission_error", 403},
                                                                {"not_found_error", 404},
                                                                {"request_too_large", 413},
                                                                {"rate_limit_error", 429},
                                                                {"api_error", 500},
                                                                {"overloaded_error", 529}};
  // A type that is not in the table, the empty one included, counts as 500, a fault on the
  // server's side.
  auto it = statuses.find(type);
  return it == statuses.end() ? 500 : it->second;
}

// Serves plain replies and stream events alike, as both hold the type under "error". An
// "overloaded_error" is thrown as status 529 with the whole reply as its body; a type that is
// missing or not text ends up as 500.
[[noreturn]] void raise_error_reply(const rt::Value& reply) {
  const rt::Value type = reply.get("error").get("type");
  throw rt::HttpStatusError(status_of_error_type(type.is_text() ? type.as_text() : ""), "",
                            wire::to_json(reply));
}

// With 10 input tokens, 200 written to the cache and 3000 read from it, the prompt counts 3210.
TokenUsage usage_of(const rt::Value& usage) {
  // Tokens read from or written to the prompt cache are prompt tokens too.
  return TokenUsage{wire::count_of(usage.get("input_tokens")) +
                        wire::count_of(usage.get("cache_creation_input_tokens")) +
                        wire::count_of(usage.get("cache_read_input_tokens")),
                    wire::count_of(usage.get("output_tokens"))};
}

// A null input means a call without arguments and gives an empty map. Any other value that is not
// an object, such as a list, is refused, because a ToolCall's arguments are a map.
rt::Map tool_input(const ModelId& model, const rt::Value& input, const std::string& name) {
  if (input.is_null()) return {};
  if (!input.is_map())
    throw ModelError(
        model, "unreadable reply: the input of tool call '" + rt::utf8::excerpt(name) + "' is not an object");
  return input.as_map();
}

LMOutput read_message(const ModelId& model, const rt::Value& reply, bool report_usage) {
  // Comes before the content check: an error body has no content list and would otherwise be
  // reported as unreadable, losing the status that the retry rules go by.
  if (reply.get("type") == rt::Value("error")) raise_error_reply(reply);
  const rt::Value content = reply.get("content");
  if (!content.is_list())
    throw ModelError(model,
                     "unreadable reply: no 'content' list in " + rt::utf8::excerpt(wire::to_json(reply)));
  LMOutput out;
  for (const rt::Value& block : content.as_list()) {
    const rt::Value type = block.get("type");
    // Texts of several blocks are joined with nothing between them, and tool calls keep their
    // order in the reply. Blocks of other types are passed over, so a new kind of block does not
    // fail the call.
    if (type == rt::Value("text")) {
      out.response += wire::text_field(block, "text");
    } else if (type == rt::Value("tool_use")) {
      const std::string name = wire::text_field(block, "name");
      out.tool_calls.push_back(
          ToolCall{wire::text_field(block, "id"), name, tool_input(model, block.get("input"), name)});
    }
  }
  out.finish_reason = wire::text_field(reply, "stop_reason");
  // Usage is filled in only when it was asked for and the reply has it as a map.
  if (report_usage && reply.get("usage").is_map()) out.token_usage = usage_of(reply.get("usage"));
  return out;
}

// Puts a streamed message back together from its events.
class MessageStream {
 public:
  // The blocks kept of the answer may hold up to `max_answer_size` bytes (AnswerBound).
  MessageStream(const ModelId& model, bool report_usage, std::size_t max_answer_size)
      : model_(model), report_usage_(report_usage), answer_size_(max_answer_size) {}

  // Takes one event; returns the text it adds to the answer (empty for none).
  std::string feed(const rt::SseEvent& event) {
    // An event without data has nothing to parse and changes no state.
    if (event.data.empty()) return {};
    rt::Value data;
    try {
      data = wire::parse_object(event.data);
    } catch (const rt::ValueError&) {
      throw ModelError(model_,
                       "unreadable stream event '" + rt::utf8::excerpt(event.event) + "': " + rt::utf8::excerpt(event.data));
    }
    // The type inside the data decides what is done; the event's own name serves only in the error
    // text above. A type not handled below is ignored and returns an empty string.
    const std::string type = wire::text_field(data, "type");
    // An error can still arrive after the stream has opened with a success status, so it is raised
    // here as the status it stands for.
    if (type == "error") raise_error_reply(data);
    if (type == "message_start") {
      const rt::Value usage = data.get("message").get("usage");
      input_tokens_ = usage_of(usage).input_tokens;
    } else if (type == "content_block_start") {
      const rt::Value block = data.get("content_block");
      // Creates the entry for this index. The deltas that follow carry only the index, so type, id
      // and name have to be kept from here.
      Block& entry = blocks_[index_of(data)];
      entry.type = wire::text_field(block, "type");
      entry.id = wire::text_field(block, "id");
      entry.name = wire::text_field(block, "name");
      std::string text = wire::text_field(block, "text");
      // The size of the Block itself is counted as well, so a stream of many empty blocks also
      // uses up the bound.
      answer_size_.add(sizeof(Block) + entry.type.size() + entry.id.size() + entry.name.size() + text.size());
      entry.text.append(text);
      // Only the text of a "text" block is handed on to the sink, in line with output(), which
      // builds the response from those blocks alone.
      return entry.type == "text" ? text : std::string();
    } else if (type == "content_block_delta") {
      const rt::Value delta = data.get("delta");
      Block& entry = block_at(data);
      const std::string kind = wire::text_field(delta, "type");
      if (kind == "text_delta") {
        std::string chunk = wire::text_field(delta, "text");
        answer_size_.add(chunk.size());
        entry.text.append(chunk);
        return chunk;
      }
      // The pieces are not valid JSON by themselves: {"city": and "Rome"} can be parsed only once
      // joined, which output() does. Nothing is returned for them, as a tool's arguments are not
      // answer text. Other kinds of delta are passed over.
      if (kind == "input_json_delta") {
        const std::string partial = wire::text_field(delta, "partial_json");
        answer_size_.add(partial.size());
        entry.json.append(partial);
      }
    } else if (type == "content_block_stop") {
      block_at(data);  // a stop for a block that never started is a broken stream
    } else if (type == "message_delta") {
      const std::string reason = wire::text_field(data.get("delta"), "stop_reason");
      // A delta without a reason leaves an earlier one in place.
      if (!reason.empty()) stop_reason_ = reason;
      const rt::Value usage = data.get("usage");
      // The API sends a running total, so the count is replaced and not added: 5 and then 12
      // leaves 12.
      output_tokens_ = wire::count_of(usage.get("output_tokens"));
      // Later versions of the API repeat the prompt count here; it then wins.
      if (usage.contains("input_tokens")) input_tokens_ = usage_of(usage).input_tokens;
    } else if (type == "message_stop") {
      // Ends the read loop in attempt() and is what allows output() to give an answer.
      finished_ = true;
    }
    return {};
  }

  bool finished() const noexcept { return finished_; }

  // The whole answer, taken once. ConnectionError when the stream ended before message_stop.
  LMOutput output() {
    // Without this check, a connection cut halfway would pass for a complete but shorter answer.
    if (!finished_) throw rt::ConnectionError("the event stream ended before message_stop");
    LMOutput out;
    // The map is ordered by block index, so the answer comes out in that order even if the events
    // of several blocks were interleaved.
    for (auto& [index, block] : blocks_) {
      if (block.type == "text") {
        if (out.response.empty())
          out.response = block.text.join();
        else
          out.response += block.text.join();
      } else if (block.type == "tool_use") {
        const std::string json = block.json.join();
        rt::Value input;
        try {
          // A tool without parameters may send no JSON at all. That is read as an empty object,
          // since an empty string would not parse.
          input = json.empty() ? rt::make_map() : rt::parse_json(json, rt::JsonParseOptions::wire());
        } catch (const rt::ValueError&) {
          throw ModelError(model_, "unreadable input of tool call '" + rt::utf8::excerpt(block.name) +
                                       "': " + rt::utf8::excerpt(json));
        }
        // Text that parses but is not an object, such as [1], is refused by tool_input, just as in
        // a plain reply.
        out.tool_calls.push_back(ToolCall{block.id, block.name, tool_input(model_, input, block.name)});
      }
    }
    out.finish_reason = stop_reason_;
    if (report_usage_) out.token_usage = TokenUsage{input_tokens_, output_tokens_};
    return out;
  }

 private:
  struct Block {
    std::string type;  // "text", "tool_use"; others (thinking, ...) are passed over
    std::string id, name;
    rt::TextPieces text, json;  // joined at their size once whole
  };

  // A missing index is an error and not taken as 0, which would mix the event into the first
  // block.
  std::int64_t index_of(const rt::Value& data) const {
    const rt::Value index = data.get("index");
    if (!index.is_int())
      throw ModelError(
          model_, "unreadable stream event without a block index: " + rt::utf8::excerpt(wire::to_json(data)));
    return index.as_int();
  }
  // Looks the block up with find() and not [], so that a stray delta or stop cannot create a block
  // without type, id or name.
  Block& block_at(const rt::Value& data) {
    auto it = blocks_.find(index_of(data));
    if (it == blocks_.end())
      throw ModelError(
          model_, "stream event for a block that never started: " + rt::utf8::excerpt(wire::to_json(data)));
    return it->second;
  }

  ModelId model_;  // its own: the answer is read on a worker, which may outlive the call
  bool report_usage_;
  AnswerBound answer_size_;
  std::map<std::int64_t, Block> blocks_;
  std::string stop_reason_;
  // Set by message_start and replaced by a message_delta that repeats the prompt count.
  std::int64_t input_tokens_ = 0;
  std::int64_t output_tokens_ = 0;
  bool finished_ = false;
};

// Makes one request per attempt and reads the answer either as a single JSON reply or as an event
// stream, depending on the sink. Both paths end in the same LMOutput and raise the same kinds of
// error.
class AnthropicInvoker final : public KeyedLMInvoker {
 public:
  explicit AnthropicInvoker(const InvokerSettings& settings) : KeyedLMInvoker(settings) {}

  std::string type_name() const override { return "AnthropicLMInvoker"; }

 protected:
  rt::Awaitable<LMOutput> attempt(const Conversation& messages, const rt::Map& hyperparameters,
                                  StreamSink& sink) override {
    const bool streaming = sink.streaming();
    // The closure holds its own copies and calls a static function, so it needs neither this frame
    // nor the invoker while it runs. The same goes for the two `read` closures below.
    auto build = [model = model_id(), messages, hyperparameters, tools = tools(), streaming] {
      return request_body(model, *messages, hyperparameters, tools, streaming);
    };
    std::string body = co_await wire::request_text(std::move(build));
    // Stays in this frame until the last event has been read, so it outlives the reader made from
    // it below.
    rt::HttpClient client(client_options());
    std::string url = endpoint_url(base_url(), "/v1/messages");
    rt::Headers request_headers = headers();
    if (!streaming) {
      std::string reply =
          co_await post_json(client, std::move(url), std::move(request_headers), std::move(body));
      auto read = [model = model_id(), reply = std::move(reply), usage = report_usage()] {
        return read_message(model, wire::parse_reply(model, reply), usage);
      };
      co_return co_await wire::read_output(std::move(read));
    }
    rt::SseReader events = co_await post_for_events(client, model_id(), std::move(url),
                                                    std::move(request_headers), std::move(body));
    // The client's limit on a body also bounds the answer that is put together from the events.
    MessageStream stream(model_id(), report_usage(), client.options().max_body_size);
    // Stops at message_stop without waiting for the server to close the connection. If the stream
    // ends first, the loop breaks and output() raises the ConnectionError.
    while (!stream.finished()) {
      std::optional<rt::SseEvent> event = co_await events.next();
      if (!event) break;
      std::string chunk = stream.feed(*event);
      // The next event is read only after this send completes, so a slow receiver holds back the
      // reading. Events that add no text, such as tool arguments, send nothing.
      if (!chunk.empty()) co_await sink.text(std::move(chunk));
    }
    // The stream is moved into the closure, and `mutable` is needed because output() is not const.
    auto read = [stream = std::move(stream)]() mutable { return stream.output(); };
    co_return co_await wire::read_output(std::move(read));
  }

 private:
  rt::Headers headers() const {
    rt::Headers headers;
    headers.set("anthropic-version", kApiVersion);
    // Without a key the header is left out and not sent empty.
    if (!api_key().empty()) headers.set("x-api-key", api_key());
    return headers;
  }

  static rt::Map request_body(const ModelId& model, const std::vector<Message>& messages,
                              const rt::Map& hyperparameters, const std::vector<ToolDefinition>& tools,
                              bool streaming) {
    rt::Map body;
    body.set("model", model.name());
    // Set before the loop so that a hyperparameter can replace it: "max_tokens" of 100 overwrites
    // the 4096. After the loop it would undo the caller's choice.
    body.set("max_tokens", kDefaultMaxTokens);
    for (const auto& [key, value] : hyperparameters) {
      // Refused and not silently dropped. A "stream" value from outside, for one, could make the
      // server answer in a form that attempt() is not about to read.
      for (std::string_view reserved : kReservedKeys)
        if (key == reserved)
          throw rt::ValueError("the hyperparameter '" + key + "' is set by the invoker itself");
      body.set(key, value);
    }
    add_conversation(messages, body);
    if (!tools.empty()) body.set("tools", tool_list(tools));
    if (streaming) body.set("stream", true);
    return body;
  }
};

}  // namespace

LMInvokerPtr make_anthropic_invoker(InvokerSettings settings) {
  return std::make_shared<AnthropicInvoker>(settings);
}

}  // namespace ornil_inference
