// Plain streaming: a query's progress as text chunks and small mappings, through the model
// invoker's emitter (when the agent has an invoker) or through the graph's own events.
#include <exception>

#include <boost/asio/this_coro.hpp>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "platform/chat/messages.hpp"
#include "platform/connectors/tracing.hpp"
#include "platform/core/stream_event_handler.hpp"
#include "platform/graph/compiled_graph.hpp"
#include "runtime/async/task.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::Value error_chunk(const std::string& text) {
  return rt::Value::map({{"error", "Streaming failed: " + text}});
}

// An emitted event's value as the stream passes it on: a text as it is (a token), anything else as
// its event's JSON text reads back (bytes and objects become their text form).
rt::Value chunk_value(ornil_core::Event& event) {
  if (event.value.is_text()) return std::move(event.value);
  return rt::parse_json(event.to_json()).get("value", "");
}

// Awaits `work` even when the running task is being cancelled.
rt::Awaitable<void> await_despite_cancellation(rt::Awaitable<void> work) {
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(checks);
  if (failure) std::rethrow_exception(failure);
}

// The run of the invoker path, as a task of its own: it owns the agent and the emitter, so it runs
// on to its end when the consumer leaves, and it closes the emitter however the run ends.
rt::Awaitable<void> run_and_cleanup(std::shared_ptr<BaseLangGraphAgent> agent, std::string query,
                                    rt::Map kwargs, ornil_core::EventEmitterPtr emitter) {
  std::exception_ptr failure;
  if (kwargs.contains("event_emitter")) {
    failure = std::make_exception_ptr(
        rt::TypeError("arun() got multiple values for keyword argument 'event_emitter'"));
  } else {
    kwargs.set("event_emitter", rt::Value(emitter));
    try {
      co_await agent->arun(std::move(query), std::move(kwargs));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  co_await await_despite_cancellation(emitter->close());
  if (failure) std::rethrow_exception(failure);
}

// Waits for the run task after its cancellation was asked: its own failure is raised, its end or
// its cancellation is not.
rt::Awaitable<void> await_cancelled_run(rt::Task<void> task) {
  try {
    co_await task.wait();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (!(rt::is_cancellation(error) && task.done() && task.cancelled())) throw;
  }
}

}  // namespace

rt::AsyncStream<rt::Value> BaseLangGraphAgent::arun_stream(std::string query, rt::Map kwargs) {
  auto self = shared_from_this();  // the agent outlives the stream's steps
  tarvo_core::OperationSpan span("BaseLangGraphAgent.arun_stream");
  co_await _ensure_mcp_tools_initialized();
  auto items = _arun_stream(rt::Value(std::move(query)), std::move(kwargs));
  while (auto item = co_await items.next()) co_yield std::move(*item);
}

rt::AsyncStream<rt::Value> BaseLangGraphAgent::_arun_stream(rt::Value query, rt::Map kwargs) {
  auto items = _has_lm_invoker() ? _stream_with_lm_invoker(std::move(query), std::move(kwargs))
                                 : _stream_with_langgraph(std::move(query), std::move(kwargs));
  while (auto item = co_await items.next()) co_yield std::move(*item);
}

rt::AsyncStream<rt::Value> BaseLangGraphAgent::_stream_with_lm_invoker(rt::Value query, rt::Map kwargs) {
  auto handler = std::make_shared<ornil_core::StreamEventHandler>(name + "_StreamHandler");
  auto emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});
  auto self = std::static_pointer_cast<BaseLangGraphAgent>(shared_from_this());
  rt::Task<void> run_task = rt::spawn(
      run_and_cleanup(self, query.is_text() ? query.as_text() : query.str(), std::move(kwargs), emitter));
  std::exception_ptr failure;
  try {
    auto events = handler->events();
    while (auto event = co_await events.next()) {
      rt::Value value = chunk_value(*event);
      if (!value.truthy()) continue;
      if (value.is_text() || value.is_map()) co_yield value;
    }
    co_await run_task.wait();
    co_return;
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  run_task.cancel();
  co_await emitter->close();
  co_await await_cancelled_run(run_task);
  const std::string text = rt::error_text(failure);
  detail::graph_agent_logger().error("Agent '%s': Error during LM Invoker streaming: %s", name, text);
  co_yield error_chunk(text);
}

rt::AsyncStream<rt::Value> BaseLangGraphAgent::_stream_with_langgraph(rt::Value query, rt::Map kwargs) {
  const rt::Value graph_input = _prepare_graph_input(query, kwargs);
  const rt::Value config = _create_graph_config(kwargs);
  auto self = shared_from_this();
  std::shared_ptr<const ornil::lg::CompiledStateGraph> graph = _compiled_graph;
  std::exception_ptr failure;
  try {
    auto events = graph->astream_events(graph_input, config);
    while (auto event = co_await events.next()) {
      rt::Value item = _process_langgraph_event(*event);
      if (!item.is_null()) co_yield std::move(item);
    }
    co_return;
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  const std::string text = rt::error_text(failure);
  detail::graph_agent_logger().error("Agent '%s': Error during graph streaming: %s", name, text);
  co_yield error_chunk(text);
}

rt::Value BaseLangGraphAgent::_process_langgraph_event(const rt::Value& event) const {
  const rt::Value kind = event.get("event");
  const rt::Value data = event.get("data");
  if (!data.truthy()) return {};
  if (kind == rt::Value("on_chat_model_stream")) {
    auto chunk = data.get("chunk").object_as<lc::BaseMessage>();
    if (chunk && chunk->content.value().truthy()) return chunk->content.value();
    return {};
  }
  if (kind == rt::Value("on_tool_end")) {
    const rt::Value output = data.get("output");
    if (output.truthy()) return rt::Value::map({{"tool_output", output.str()}});
  }
  return {};
}

// A status update passes only with text; every other record passes only when it has one of the
// event types the stream knows (a bare type text, or none, is no event of the stream).
bool BaseLangGraphAgent::_should_yield_a2a_event(const rt::Value& event_data) const {
  return event_data.is_map() && _should_yield_a2a_event(event_data.as_map());
}

// Reads the record in place: an answer's record holds the whole answer, which a copy would double.
bool BaseLangGraphAgent::_should_yield_a2a_event(const rt::Map& event) const {
  using schema::A2AStreamEventType;
  const rt::Value* event_type = event.find("event_type");
  const std::optional<A2AStreamEventType> type =
      event_type ? rt::enum_cast<A2AStreamEventType>(*event_type) : std::nullopt;
  if (!type) return false;
  if (*type == A2AStreamEventType::STATUS_UPDATE) {
    const rt::Value* content = event.find("content");
    return content && content->is_text() && !rt::unicode::strip(content->as_text()).empty();
  }
  return true;
}

}  // namespace ornil_agents::agent
