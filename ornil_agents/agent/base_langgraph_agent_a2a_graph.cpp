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
#include "platform/graph/compiled_graph.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/async/task.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using schema::A2AEvent;
using schema::A2AStreamEventType;

namespace {

// What the two sides of the invoker path hand to the stream: an item, or the end of the graph's
// side (with its error, when it failed).
struct SideEnded {
  std::exception_ptr error;
};
using MergedItem = std::variant<lg::StreamPart, SideEnded>;
// Unbounded: the model call puts its tokens on it and never waits for the stream.
using MergedChannel = rt::Channel<MergedItem>;

// An emitted event as the stream's part: a text as it is, with no JSON text made and read back;
// any other value as the JSON text of its event, made as it is emitted (so a mapping changed later
// goes on as it was). An event JSON cannot write (text that is not UTF-8) fails its emit.
lg::StreamPart token_part(const ornil_core::Event& event) {
  if (event.value.is_text()) {
    if (!rt::utf8::is_valid(event.value.as_text())) (void)event.to_json();  // raises for what it cannot write
    return lg::StreamPart{std::string(A2A_TOKEN_MODE), event.value};
  }
  return lg::StreamPart{std::string(A2A_RAW_TOKEN_MODE), rt::Value(event.to_json())};
}

// The stream's own emitter hands each token straight to the merged channel, in the model call's
// task: no queue and no task in between, and the stream takes a turn's tokens as they come.
class TokenForwarder : public ornil_core::EventHandler {
 public:
  TokenForwarder(std::string name, std::shared_ptr<MergedChannel> out)
      : EventHandler(std::move(name)), out_(std::move(out)) {}

  rt::Awaitable<void> handle(const ornil_core::Event& event) override {
    if (!out_->closed()) out_->push(MergedItem(token_part(event)));
    co_return;
  }

  std::string type_name() const override { return "TokenForwarder"; }

 private:
  std::shared_ptr<MergedChannel> out_;
};

// The graph's items, each handed over only once the stream has taken the one before and come back
// (so the graph's next step waits for the stream as it would without this pump). A token emitted
// during a step is on the channel before the step's items, since it was put there as it was
// emitted. When the graph ends or fails the emitter is closed and the end handed over.
rt::Awaitable<void> pump_graph(rt::AsyncStream<lg::StreamPart> parts, ornil_core::EventEmitterPtr emitter,
                               std::shared_ptr<MergedChannel> out) {
  std::exception_ptr failure;
  try {
    for (;;) {
      std::optional<lg::StreamPart> part = co_await parts.next();
      if (!part) break;
      out->push(MergedItem(std::move(*part)));
      co_await out->drained();
    }
  } catch (...) {
    failure = std::current_exception();
    if (rt::is_cancellation(failure)) throw;
  }
  co_await emitter->close();
  out->push(MergedItem(SideEnded{failure}));
}

// Stops the graph's pump and drops what nobody will read, however the stream ends.
struct MergeGuard {
  rt::Task<void> pump;
  std::shared_ptr<MergedChannel> out;
  ~MergeGuard() {
    pump.cancel();
    out->abandon();
  }
};

// Tokens and the graph's items in order; ends with the graph, raising its error after the tokens
// before it.
rt::AsyncStream<lg::StreamPart> merge_tokens(rt::AsyncStream<lg::StreamPart> parts,
                                             ornil_core::EventEmitterPtr emitter,
                                             std::shared_ptr<MergedChannel> out) {
  MergeGuard guard{rt::spawn(pump_graph(std::move(parts), std::move(emitter), out)), out};
  for (;;) {
    std::optional<MergedItem> item = co_await out->receive();
    if (!item) break;
    if (auto* part = std::get_if<lg::StreamPart>(&*item)) {
      co_yield std::move(*part);
      continue;
    }
    if (auto& error = std::get<SideEnded>(*item).error) std::rethrow_exception(error);
    break;
  }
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
  auto out = std::make_shared<MergedChannel>();
  auto handler = std::make_shared<TokenForwarder>(name + "_A2AStreamHandler", out);
  auto emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});
  rt::Value enhanced_input = context.graph_input.is_map() ? context.graph_input.copy() : rt::make_map();
  enhanced_input.as_map().set("event_emitter", rt::Value(emitter));
  std::shared_ptr<const lg::CompiledStateGraph> graph = _compiled_graph;
  auto parts =
      logged_graph_parts(graph->astream(std::move(enhanced_input), context.config, _get_stream_modes(context),
                                        lg::StreamOptions{.lockstep = true}),
                         name);
  return logged_token_streaming(merge_tokens(std::move(parts), std::move(emitter), std::move(out)), name);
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
                           rt::utf8::excerpt(message_data.repr()));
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

rt::Awaitable<A2AStreamItemResult> BaseLangGraphAgent::_process_graph_stream_item(
    const lg::StreamPart& item, _StreamingContext& context) {
  A2AStreamItemResult result;
  result.processed_message_count = context.processed_message_count;
  if (item.mode == lg::STREAM_CUSTOM) {
    if (!item.data.is_map())
      throw rt::TypeError("A custom stream item must be a mapping, got " + item.data.type_name());
    if (_should_yield_a2a_event(item.data)) result.events.push_back(item.data.as_map());
    co_return result;
  }
  if (item.mode != lg::STREAM_VALUES) co_return result;
  context.final_state = item.data.is_map() ? item.data.copy() : item.data;
  result = co_await _process_a2a_stream_item(item.data, context);
  context.processed_message_count = result.processed_message_count;
  co_return result;
}

}  // namespace ornil_agents::agent
