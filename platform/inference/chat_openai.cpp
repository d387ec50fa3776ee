/*
 * Streams chat answers over the OpenAI chat-completions protocol, translating chat-layer messages
 * into wire entries and wire deltas back into message chunks. The constructor settles the key and
 * the model id once. For each call, stream_answer checks and converts the messages, tools and
 * limits up front, then hands copies to the coroutine answer_chunks, which sends the request and
 * yields chunks under one overall deadline. Errors met while reading the answer are rethrown as
 * model errors with the key redacted.
 */
#include "platform/inference/chat_openai.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/openai_wire.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace oa = openai_wire;

namespace {

// No key given for OpenAI's own endpoint is the OPENAI_API_KEY variable, as the host binding reads
// it; another endpoint gets no key it was not given, so an OpenAI key never reaches a third party.
ChatOpenAISettings with_default_key(ChatOpenAISettings settings) {
  // The addresses are compared as text, so another spelling of the same URL does not pick up the
  // variable.
  if (settings.api_key.empty() && settings.base_url == default_base_url(ModelProvider::OPENAI))
    if (const char* key = std::getenv("OPENAI_API_KEY")) settings.api_key = key;
  return settings;
}

ModelId model_id_of(const ChatOpenAISettings& settings) {
  if (settings.base_url == default_base_url(ModelProvider::OPENAI))
    return ModelId(ModelProvider::OPENAI, settings.model);
  // The base URL becomes part of the id, because stream_answer takes the endpoint's address from
  // model_id_.path().
  return ModelId(ModelProvider::OPENAI_COMPATIBLE, settings.model, settings.base_url);
}

// Tool and assistant messages are handled first, since they carry call ids or tool calls that the
// plain role-and-content entry has no place for. Of the rest, a ChatMessage goes out under its own
// role, and a type that fits no case is refused.
rt::Value wire_message(const lc::BaseMessage& message) {
  if (const auto* tool = dynamic_cast<const lc::ToolMessage*>(&message))
    return rt::make_map({{"role", "tool"}, {"tool_call_id", tool->tool_call_id}, {"content", tool->text()}});
  if (const auto* ai = dynamic_cast<const lc::AIMessage*>(&message)) {
    rt::List calls;
    for (const lc::ToolCall& call : ai->tool_calls)
      calls.push_back(oa::wire_tool_call(call.id.value_or(""), call.name, call.args));
    return oa::assistant_entry(ai->text(), std::move(calls));
  }
  std::string role;
  if (lc::is_system_message(message)) {
    role = "system";
  } else if (lc::is_human_message(message)) {
    role = "user";
  } else if (const auto* chat = dynamic_cast<const lc::ChatMessage*>(&message)) {
    role = chat->role;
  } else {
    throw rt::ValueError(message.type_name() + " cannot be sent to an OpenAI model");
  }
  rt::Value entry = rt::make_map({{"role", role}, {"content", oa::wire_content(message.content.value())}});
  // Reached by system, user and ChatMessage entries only; a name on a tool or assistant message is
  // not sent.
  if (message.name) entry.as_map().set("name", *message.name);
  return entry;
}

lc::AIMessageChunk chunk_of(const oa::Delta& delta) {
  lc::AIMessageChunk chunk{lc::MessageContent(delta.content)};
  if (!delta.id.empty()) chunk.id = delta.id;
  for (const oa::ToolCallChunk& call_chunk : delta.tool_calls) {
    lc::ToolCallChunk call;
    call.id = call_chunk.id;
    call.name = call_chunk.name;
    call.args = call_chunk.arguments;
    // A negative index leaves the chunk's index unset instead of being passed on.
    if (call_chunk.index >= 0) call.index = call_chunk.index;
    chunk.tool_call_chunks.push_back(std::move(call));
  }
  if (delta.finish_reason) {
    chunk.response_metadata.set("finish_reason", *delta.finish_reason);
    // The model name is reported only together with the finish reason, so the text chunks before
    // it carry no metadata.
    if (!delta.model.empty()) chunk.response_metadata.set("model_name", delta.model);
  }
  if (delta.usage)
    chunk.usage_metadata = lc::UsageMetadata{delta.usage->prompt_tokens, delta.usage->completion_tokens,
                                             delta.usage->total_tokens, std::nullopt, std::nullopt};
  return chunk;
}

// A delta that brings only an id or a model name counts as nothing too, so callers do not receive
// empty chunks for it.
bool carries_nothing(const oa::Delta& delta) {
  return delta.content.empty() && delta.tool_calls.empty() && !delta.finish_reason && !delta.usage;
}

// The filter holds the key by reference, which is enough because it is used within this call.
ModelError model_error(const ModelId& model, const std::string& api_key, const std::exception_ptr& error) {
  return to_model_error(model, error,
                        [&api_key](std::string text) { return redact_secret(std::move(text), api_key); });
}

// Seconds from now to `deadline`, none left once it has passed; infinity for no deadline.
double seconds_until(rt::Deadline deadline) {
  if (deadline == rt::Deadline::max()) return std::numeric_limits<double>::infinity();
  // Clamping at zero matters to answer_chunks, which compares the result with exactly 0.0 to tell
  // whether the deadline has passed.
  return std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
}

// The whole call, the request and every chunk of the answer, within attempt_timeout: a server that
// drips its answer for ever fails at the deadline, as an invoker's attempt does.
rt::AsyncStream<lc::AIMessageChunk> answer_chunks(ModelId model, std::string api_key, oa::Endpoint endpoint,
                                                  rt::Map body, double attempt_timeout) {
  // Fixed once, so each wait gets only what is left: with an attempt_timeout of 60 s and 45 s
  // used, the next chunk has 15 s to arrive.
  const rt::Deadline deadline = rt::deadline_after(attempt_timeout, "ChatOpenAI: attempt_timeout");
  auto build = [body = std::move(body)] { return body; };
  std::string text = co_await wire::request_text(std::move(build));
  rt::AsyncStream<oa::Delta> deltas = oa::stream_chat_completion(std::move(endpoint), std::move(text));
  while (true) {
    std::optional<oa::Delta> delta;
    std::exception_ptr failure;
    try {
      delta = co_await rt::wait_for(deltas.next(), seconds_until(deadline));
    } catch (...) {
      failure = rt::current_ordinary_error();
    }
    // A time-out can also come from elsewhere, such as the read time-out for a silent server. Only
    // when no time is left is it reported as the whole call's limit; otherwise the original error
    // stands.
    if (failure && timed_out(failure) && seconds_until(deadline) == 0.0)
      failure = std::make_exception_ptr(no_answer_within(model, attempt_timeout));
    // Has to come before the end-of-stream test: a failed wait leaves delta empty as well, and
    // would pass for a normal end.
    if (failure) throw model_error(model, api_key, failure);
    if (!delta) break;
    if (carries_nothing(*delta)) continue;
    lc::AIMessageChunk chunk = chunk_of(*delta);
    co_yield std::move(chunk);
  }
}

}  // namespace

// settings_ is declared before model_id_ and so is initialised first; the id is derived from the
// member because the parameter has been moved from.
ChatOpenAI::ChatOpenAI(ChatOpenAISettings settings)
    : settings_(with_default_key(std::move(settings))), model_id_(model_id_of(settings_)) {}

// Not a coroutine itself: a null message, an unsupported message type or a negative time-out
// throws from this call, before a stream is returned.
rt::AsyncStream<lc::AIMessageChunk> ChatOpenAI::stream_answer(std::vector<lc::MessagePtr> messages,
                                                              std::vector<lc::ToolPtr> tools,
                                                              lc::RunnableConfig) {
  rt::List wire_messages;
  for (const lc::MessagePtr& message : messages) {
    if (!message) throw rt::ValueError("ChatOpenAI: a message is missing (null)");
    wire_messages.push_back(wire_message(*message));
  }
  std::vector<ToolDefinition> definitions;
  for (const lc::ToolPtr& tool : tools) {
    if (!tool) throw rt::ValueError("ChatOpenAI: a tool is missing (null)");
    definitions.push_back(ToolDefinition::of(*tool));
  }
  rt::Map body = oa::request_body(model_id_, std::move(wire_messages), oa::wire_tools(definitions),
                                  settings_.hyperparameters, true, settings_.stream_usage);
  oa::Endpoint endpoint = oa::make_endpoint(model_id_, model_id_.path(), settings_.api_key, {});
  // Rounded up: a time-out under a millisecond must not become 0, which means no limit at all.
  endpoint.client_options.read_timeout =
      std::chrono::ceil<std::chrono::milliseconds>(rt::duration_of(settings_.timeout, "ChatOpenAI: timeout"));
  // The client's body limit is what enforces max_answer_size on the stream as a whole.
  endpoint.client_options.max_body_size = settings_.max_answer_size;
  rt::duration_of(settings_.attempt_timeout, "ChatOpenAI: attempt_timeout");  // refused here when negative
  // The coroutine takes its arguments by value, so it refers neither to this object nor to the
  // locals here while it is being read.
  return answer_chunks(model_id_, settings_.api_key, std::move(endpoint), std::move(body),
                       settings_.attempt_timeout);
}

}  // namespace ornil_inference
