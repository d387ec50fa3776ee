// The graph side of the A2A event stream: the graph run in lockstep with the stream, the model
// tokens (through a chat model's "messages" items, or a model invoker's emitter merged in order),
// and the values and custom items turned into records.
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/utils/metadata_helper.hpp"
#include "platform/chat/messages.hpp"
#include "platform/core/event.hpp"
#include "platform/core/stream_event_handler.hpp"
#include "platform/graph/compiled_graph.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using schema::A2AEvent;
using schema::A2AStreamEventType;

namespace {

// What the two sides of the invoker path hand to the stream: an item, or the end of one side
// (with the graph's error, when it failed).
struct SideEnded {
  std::exception_ptr error;
};
using MergedItem = std::variant<lg::StreamPart, SideEnded>;
using MergedChannel = rt::Channel<MergedItem>;

// An emitted event as the stream's part: a text as it is, with no JSON text made and read back;
// any other value as the JSON text of its event, as the handler's text stream would give it.
MergedItem token_part(ornil_core::Event event) {
  if (event.value.is_text()) return lg::StreamPart{std::string(A2A_TOKEN_MODE), std::move(event.value)};
  return lg::StreamPart{std::string(A2A_RAW_TOKEN_MODE), rt::Value(event.to_json())};
}

// The model's tokens as they are emitted, until the emitter is closed.
rt::Awaitable<void> pump_tokens(rt::AsyncStream<ornil_core::Event> tokens,
                                std::shared_ptr<MergedChannel> out) {
  for (;;) {
    std::optional<ornil_core::Event> token = co_await tokens.next();
    if (!token) break;
    MergedItem item = token_part(std::move(*token));
    co_await out->send(std::move(item));
  }
  MergedItem ended(SideEnded{});
  co_await out->send(std::move(ended));
}

// Hands over the tokens already emitted, in order: through a second reader of the handler, which
// takes them without waiting, so none of them can come after what the graph gives next.
rt::Awaitable<void> forward_emitted_tokens(ornil_core::StreamEventHandler& handler,
                                           rt::AsyncStream<ornil_core::Event>& emitted, MergedChannel& out) {
  while (handler.pending() > 0) {
    std::optional<ornil_core::Event> token = co_await emitted.next();
    if (!token) break;
    MergedItem item = token_part(std::move(*token));
    co_await out.send(std::move(item));
  }
}

// The graph's items, each handed over only once the stream has taken the one before and come back
// (so the graph's next step waits for the stream as it would without this pump). When the graph
// ends or fails the emitter is closed: the token side then ends after what was emitted.
rt::Awaitable<void> pump_graph(rt::AsyncStream<lg::StreamPart> parts,
                               std::shared_ptr<ornil_core::StreamEventHandler> handler,
                               rt::AsyncStream<ornil_core::Event> emitted,
                               ornil_core::EventEmitterPtr emitter, std::shared_ptr<MergedChannel> out) {
  std::exception_ptr failure;
  try {
    for (;;) {
      std::optional<lg::StreamPart> part = co_await parts.next();
      if (!part) break;
      co_await forward_emitted_tokens(*handler, emitted, *out);
      MergedItem item(std::move(*part));
      co_await out->send(std::move(item));
      co_await out->drained();
    }
    co_await forward_emitted_tokens(*handler, emitted, *out);
  } catch (...) {
    failure = std::current_exception();
    if (rt::is_cancellation(failure)) throw;
  }
  co_await emitter->close();
  MergedItem ended(SideEnded{failure});
  co_await out->send(std::move(ended));
}

struct CancelOnExit {
  std::vector<rt::Task<void>> tasks;
  ~CancelOnExit() {
    for (auto& task : tasks) task.cancel();
  }
};

// Both sides in order; ends once both ended, raising the graph's error after the tokens before it.
rt::AsyncStream<lg::StreamPart> merge_tokens(rt::AsyncStream<lg::StreamPart> parts,
                                             std::shared_ptr<ornil_core::StreamEventHandler> handler,
                                             ornil_core::EventEmitterPtr emitter) {
  auto out = std::make_shared<MergedChannel>(1);
  CancelOnExit pumps;
  pumps.tasks.push_back(rt::spawn(pump_tokens(handler->events(), out)));
  pumps.tasks.push_back(rt::spawn(pump_graph(std::move(parts), handler, handler->events(), emitter, out)));
  std::exception_ptr failure;
  for (int open = 2; open > 0;) {
    std::optional<MergedItem> item = co_await out->receive();
    if (auto* part = std::get_if<lg::StreamPart>(&*item)) {
      co_yield std::move(*part);
    } else {
      --open;
      if (auto& error = std::get<SideEnded>(*item).error) failure = error;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// The parts passed through; a failure logged under the agent's name with `what` ("<what>: <error>")
// and raised again.
rt::AsyncStream<lg::StreamPart> logging_failure(rt::AsyncStream<lg::StreamPart> parts, std::string agent_name,
                                                std::string what) {
  std::exception_ptr failure;
  try {
    for (;;) {
      std::optional<lg::StreamPart> part = co_await parts.next();
      if (!part) break;
      co_yield std::move(*part);
    }
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) {
    detail::graph_agent_logger().error("Agent '%s': %s: %s", agent_name, what, rt::error_text(failure));
    std::rethrow_exception(failure);
  }
}

// The graph's parts: a failure is a graph processing error.
rt::AsyncStream<lg::StreamPart> logged_graph_parts(rt::AsyncStream<lg::StreamPart> parts,
                                                   std::string agent_name) {
  return logging_failure(std::move(parts), std::move(agent_name), "Graph processing error");
}

// The token side's failure logged, as a failure of the token streaming as a whole.
rt::AsyncStream<lg::StreamPart> logged_token_streaming(rt::AsyncStream<lg::StreamPart> parts,
                                                       std::string agent_name) {
  return logging_failure(std::move(parts), std::move(agent_name), "Error during A2A token streaming");
}

}  // namespace

std::vector<std::string> BaseLangGraphAgent::_get_stream_modes(const _StreamingContext& context) const {
  std::vector<std::string> modes{lg::STREAM_VALUES, lg::STREAM_CUSTOM};
  if (context.enable_token_streaming && !_has_lm_invoker()) modes.emplace_back(lg::STREAM_MESSAGES);
  return modes;
}

rt::AsyncStream<lg::StreamPart> BaseLangGraphAgent::_create_graph_stream(_StreamingContext& context) {
  if (context.enable_token_streaming && _has_lm_invoker()) return _create_lm_invoker_token_stream(context);
  std::shared_ptr<const lg::CompiledStateGraph> graph = _compiled_graph;
  return logged_graph_parts(graph->astream(context.graph_input, context.config, _get_stream_modes(context),
                                           lg::StreamOptions{.lockstep = true}),
                            name);
}

// Each stream has an emitter of its own: concurrent streams of one agent never share tokens, and
// the agent's own emitter is left to its other users.
rt::AsyncStream<lg::StreamPart> BaseLangGraphAgent::_create_lm_invoker_token_stream(
    _StreamingContext& context) {
  auto handler = std::make_shared<ornil_core::StreamEventHandler>(name + "_A2AStreamHandler");
  auto emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});
  rt::Value enhanced_input = context.graph_input.is_map() ? context.graph_input.copy() : rt::make_map();
  enhanced_input.as_map().set("event_emitter", rt::Value(emitter));
  std::shared_ptr<const lg::CompiledStateGraph> graph = _compiled_graph;
  auto parts =
      logged_graph_parts(graph->astream(std::move(enhanced_input), context.config, _get_stream_modes(context),
                                        lg::StreamOptions{.lockstep = true}),
                         name);
  return logged_token_streaming(merge_tokens(std::move(parts), std::move(handler), std::move(emitter)), name);
}

std::optional<A2AEvent> BaseLangGraphAgent::_convert_raw_token_to_a2a_event(
    const std::string& raw_event) const {
  try {
    const rt::Value event_data = rt::parse_json(raw_event);
    if (!event_data.is_map())
      throw rt::TypeError("a token event must be a JSON object, got " + event_data.type_name());
    rt::Value content = event_data.get("value", "");
    if (!content.truthy()) return std::nullopt;
    return _create_token_event(std::move(content));
  } catch (...) {
    detail::graph_agent_logger().debug("Agent '%s': Error parsing token event: %s", name,
                                       rt::error_text(rt::current_ordinary_error()));
    return std::nullopt;
  }
}

std::optional<A2AEvent> BaseLangGraphAgent::_process_message_stream_item(
    const rt::Value& message_data) const {
  try {
    if (!message_data.is_list() || message_data.as_list().size() != 2)
      throw rt::ValueError("a messages item must be a pair of message and metadata, got " +
                           message_data.repr());
    auto message = message_data.as_list()[0].object_as<lc::BaseMessage>();
    if (!message || !message->content.value().truthy()) return std::nullopt;
    return _create_token_event(message->content.value());
  } catch (...) {
    detail::graph_agent_logger().error("Agent '%s': Error processing message stream item: %s", name,
                                       rt::error_text(rt::current_ordinary_error()));
    return std::nullopt;
  }
}

A2AEvent BaseLangGraphAgent::_create_token_event(rt::Value content) const {
  rt::Value metadata = rt::make_map();
  metadata.as_map().set(std::string(rt::to_string(utils::MetadataFieldKeys::KIND)),
                        rt::to_value(utils::Kind::TOKEN));
  return _create_a2a_event(A2AStreamEventType::CONTENT_CHUNK, std::move(content),
                           {.metadata = std::move(metadata)});
}

A2AStreamItemResult BaseLangGraphAgent::_process_graph_stream_item(const lg::StreamPart& item,
                                                                   _StreamingContext& context) {
  A2AStreamItemResult result;
  result.processed_message_count = context.processed_message_count;
  if (item.mode == lg::STREAM_CUSTOM) {
    if (!item.data.is_map())
      throw rt::TypeError("A custom stream item must be a mapping, got " + item.data.type_name());
    if (_should_yield_a2a_event(item.data)) result.events.push_back(item.data.as_map());
    return result;
  }
  if (item.mode != lg::STREAM_VALUES) return result;
  context.final_state = item.data.is_map() ? item.data.copy() : item.data;
  result = _process_a2a_stream_item(item.data, context);
  context.processed_message_count = result.processed_message_count;
  return result;
}

}  // namespace ornil_agents::agent
