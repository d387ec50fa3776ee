/*
 * Turns a provider's stream of chunks into streamed or whole answers. Plain and tool-bound calls
 * meet in astream_with_tools, the one place that calls stream_answer and reports to the handlers;
 * ainvoke_with_tools drains that stream and adds it up. Both end in message_from_chunk, which
 * needs the complete sum because a tool call's argument text may be split over several chunks.
 */
#include "platform/chat/chat_model.hpp"

#include <optional>

#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::lc {

rt::Awaitable<AIMessage> BaseChatModel::ainvoke(std::vector<MessagePtr> messages, RunnableConfig config) {
  std::vector<ToolPtr> no_tools;
  co_return co_await ainvoke_with_tools(std::move(messages), std::move(no_tools), std::move(config));
}

rt::AsyncStream<AIMessageChunk> BaseChatModel::astream(std::vector<MessagePtr> messages,
                                                       RunnableConfig config) {
  return astream_with_tools(std::move(messages), {}, std::move(config));
}

ChatRunnablePtr BaseChatModel::bind_tools(std::vector<ToolPtr> tools) {
  // The binding shares ownership of the model, so it stays usable after the caller drops its own
  // pointer.
  auto self = std::static_pointer_cast<BaseChatModel>(shared_from_this());
  return std::make_shared<BoundChatModel>(std::move(self), std::move(tools));
}

rt::AsyncStream<AIMessageChunk> BaseChatModel::astream_with_tools(std::vector<MessagePtr> messages,
                                                                  std::vector<ToolPtr> tools,
                                                                  RunnableConfig config) {
  const std::vector<CallbackHandlerPtr> handlers = config_callbacks(config);
  rt::AsyncStream<AIMessageChunk> chunks = stream_answer(std::move(messages), std::move(tools), config);
  // The whole answer is only for the handlers' on_chat_model_end.
  std::optional<AIMessageChunk> whole;
  while (std::optional<AIMessageChunk> chunk = co_await chunks.next()) {
    for (const auto& handler : handlers) handler->on_chat_model_token(*chunk);
    if (!handlers.empty()) {
      // The sum takes a copy, since the chunk itself is still owed to the consumer.
      if (whole)
        *whole += *chunk;
      else
        whole = *chunk;
    }
    // Moving the chunk out must come last: the handlers and the sum above read it first.
    co_yield std::move(*chunk);
  }
  // Reached only when the consumer reads the stream to its end, so an abandoned or failed stream
  // gives no on_chat_model_end. A stream without chunks reports an empty answer. Argument text
  // that is not a JSON object throws here, after the chunks have been yielded.
  if (!handlers.empty()) {
    AIMessage answer = message_from_chunk(whole ? std::move(*whole) : AIMessageChunk());
    for (const auto& handler : handlers) handler->on_chat_model_end(answer);
  }
}

rt::Awaitable<AIMessage> BaseChatModel::ainvoke_with_tools(std::vector<MessagePtr> messages,
                                                           std::vector<ToolPtr> tools,
                                                           RunnableConfig config) {
  rt::AsyncStream<AIMessageChunk> chunks =
      astream_with_tools(std::move(messages), std::move(tools), std::move(config));
  std::optional<AIMessageChunk> whole;
  while (std::optional<AIMessageChunk> chunk = co_await chunks.next()) {
    // The first chunk is moved in, as nothing else reads it here; later ones are added to it in
    // place.
    if (whole)
      *whole += *chunk;
    else
      whole = std::move(*chunk);
  }
  co_return message_from_chunk(whole ? std::move(*whole) : AIMessageChunk());
}

rt::Awaitable<AIMessage> BoundChatModel::ainvoke(std::vector<MessagePtr> messages, RunnableConfig config) {
  co_return co_await model_->ainvoke_with_tools(std::move(messages), tools_, std::move(config));
}

rt::AsyncStream<AIMessageChunk> BoundChatModel::astream(std::vector<MessagePtr> messages,
                                                        RunnableConfig config) {
  return model_->astream_with_tools(std::move(messages), tools_, std::move(config));
}

AIMessage message_from_chunk(AIMessageChunk chunk) {
  AIMessage message(std::move(chunk.content), std::move(chunk.tool_calls));
  message.id = std::move(chunk.id);
  message.name = std::move(chunk.name);
  message.additional_kwargs = std::move(chunk.additional_kwargs);
  message.response_metadata = std::move(chunk.response_metadata);
  message.usage_metadata = std::move(chunk.usage_metadata);
  for (const ToolCallChunk& call_chunk : chunk.tool_call_chunks) {
    ToolCall call;
    call.id = call_chunk.id;
    call.name = call_chunk.name.value_or("");
    const std::string text = call_chunk.args.value_or("");
    if (!text.empty()) {
      // Stays null when parsing fails, so broken text such as {"a": and valid JSON of another kind
      // such as [1] both end in the one error below, which names the tool.
      rt::Value args;
      try {
        args = rt::parse_json(text, rt::JsonParseOptions::wire());
      } catch (const rt::ValueError&) {
      }
      if (!args.is_map())
        throw rt::ValueError("the model sent arguments for tool '" + rt::utf8::excerpt(call.name) +
                             "' that are not a JSON object: " + rt::utf8::excerpt(text));
      call.args = args.as_map();
    }
    message.tool_calls.push_back(std::move(call));
  }
  return message;
}

}  // namespace ornil::lc
