// The OpenAI chat-completions wire protocol, shared by the OpenAI invoker and the ChatOpenAI chat
// model: where a request goes and with which headers, how its body is laid out, and how a reply,
// whole or streamed as server-sent events, reads back.
//
//   Endpoint endpoint = make_endpoint(model_id, base_url, api_key, api_version);
//   ornil::rt::Map body = request_body(model_id, messages, tools, hyperparameters, /*stream=*/true, true);
//   ornil::rt::AsyncStream<Delta> deltas = stream_chat_completion(endpoint, body);
//   StreamAssembler whole;
//   while (auto delta = co_await deltas.next()) whole.add(*delta);
//   Completion completion = whole.take();
//
// Failures: an error reply raises ornil::rt::HttpStatusError (with the reply's body), a dropped connection
// or a stream cut short ornil::rt::ConnectionError, a reply that cannot be read ornil::rt::ValueError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/types.hpp"
#include "runtime/text/text_pieces.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference::openai_wire {

// The Azure OpenAI API version used when the credentials name none.
inline constexpr std::string_view kDefaultAzureApiVersion = "2024-10-21";

struct Endpoint {
  std::string url;             // the chat-completions URL
  ornil::rt::Headers headers;  // the key's header
  ornil::rt::HttpClientOptions client_options;
};

// AZURE_OPENAI: "<base>/openai/deployments/<name>/chat/completions?api-version=<version>" (the
// default version when `api_version` is empty) with the key in an "api-key" header. Every other
// provider: "<base>/chat/completions" with "Authorization: Bearer <key>", and no such header when
// the key is empty.
Endpoint make_endpoint(const ModelId& model, std::string_view base_url, const std::string& api_key,
                       std::string_view api_version);

// The wire form of a message's content: a text as it is; a list of parts as OpenAI content parts
// (plain texts become text parts, "text" and "image_url" parts keep their fields). ValueError for
// any other part.
ornil::rt::Value wire_content(const ornil::rt::Value& content);

// One entry of an assistant's "tool_calls": {"id", "type": "function", "function": {name, arguments}}
// with the arguments as compact JSON text.
ornil::rt::Value wire_tool_call(const std::string& id, const std::string& name, const ornil::rt::Map& args);
// An assistant turn: its text (null when it only calls tools) and its wire tool calls, if any.
ornil::rt::Value assistant_entry(const std::string& text, ornil::rt::List tool_calls);

// The messages of the invoker's conversation in wire form: tool results become "tool" messages,
// tool calls the assistant's "tool_calls" with their arguments as JSON text.
ornil::rt::List wire_messages(const std::vector<Message>& messages);

// The "tools" entry: [{"type": "function", "function": {name, description, parameters}}].
ornil::rt::List wire_tools(const std::vector<ToolDefinition>& tools);

// The request body: "model" (left out for Azure, whose deployment names the model), "messages",
// "tools" when there are any, the hyperparameters, and when streamed "stream": true with
// "stream_options": {"include_usage": true} if `stream_usage`. ValueError for a hyperparameter
// that would replace one of those entries.
ornil::rt::Map request_body(const ModelId& model, ornil::rt::List messages, ornil::rt::List tools,
                            const ornil::rt::Map& hyperparameters, bool stream, bool stream_usage);

struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
};

struct WireToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, as the model wrote it
};

// A whole answer: read from a plain reply, or put together from a stream.
struct Completion {
  std::string id;
  std::string model;
  std::string content;  // the refusal text when the model refused
  std::vector<WireToolCall> tool_calls;
  std::string finish_reason;
  std::optional<Usage> usage;
};

// A reply's body (a "chat.completion" object). ValueError for text that is not a JSON object or lacks
// the first choice's message; an "error" object in the body is raised as RuntimeError.
Completion parse_completion(std::string_view body);

// The arguments of a tool call as a map; ValueError naming the tool when they are not a JSON object.
// Empty text means no arguments.
ornil::rt::Map parse_arguments(const WireToolCall& call);

// One chunk of a streamed tool call; chunks with the same index belong to one call.
struct ToolCallChunk {
  int64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;
};

// What one streamed chunk adds to the answer.
struct Delta {
  std::string id;  // the completion's id
  std::string model;
  std::string content;  // the next chunk of the text (or of the refusal)
  std::vector<ToolCallChunk> tool_calls;
  std::optional<std::string> finish_reason;
  std::optional<Usage> usage;
};

// Reads the data of one server-sent event ("chat.completion.chunk" JSON). ValueError for data that
// is not such a chunk; an "error" object is raised as RuntimeError.
Delta parse_chunk(std::string_view data);

// Puts the deltas of a stream together into the whole answer. The text and each call's arguments
// are kept as their pieces (rt::TextPieces) and joined once, at their size, by take(): an answer
// held while it streams takes its size, and no more once whole.
class StreamAssembler {
 public:
  void add(const Delta& delta);
  // Whether a finish reason has arrived: the model ended its answer.
  bool finished() const noexcept { return !completion_.finish_reason.empty(); }
  // The whole answer; the assembler is left empty.
  Completion take();

 private:
  Completion completion_;  // all but the texts below, joined into it by take()
  ornil::rt::TextPieces content_;
  std::vector<ornil::rt::TextPieces> arguments_;  // of completion_.tool_calls, in their order
  // Where the call of each wire index is in completion_.tool_calls.
  std::unordered_map<int64_t, std::size_t> positions_;
};

// Sends a request (its JSON text, wire::request_text) with "stream" off and reads the whole reply.
ornil::rt::Awaitable<Completion> chat_completion(Endpoint endpoint, std::string body);

// Sends a request with "stream" on and yields its deltas as they arrive, up to "data: [DONE]".
// A stream that ends without [DONE] and without a finish reason raises ornil::rt::ConnectionError. A
// server that answers with a whole JSON reply instead of a stream gives that reply as one delta.
// The answer the deltas add up to (text, tool-call ids, names and arguments), and the stream that
// sends them, every chunk counted whatever it adds, may each be as large as a reply body (the
// endpoint's client_options.max_body_size): past it, ValueError (AnswerBound, answer_stream_bound).
ornil::rt::AsyncStream<Delta> stream_chat_completion(Endpoint endpoint, std::string body);

}  // namespace ornil_inference::openai_wire
