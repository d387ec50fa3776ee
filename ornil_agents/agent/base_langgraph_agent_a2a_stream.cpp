// The A2A event stream of graph agents: its state, its opening and closing records, the memory save
// of its exchange, and the error record that ends a failed stream.
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/utils/metadata_helper.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "platform/connectors/tracing.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async/loop_turns.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
using schema::A2AEvent;
using schema::A2AStreamEventType;

namespace {

// Runs the stream's clean-up once, however the stream ends: at its end, or when its frame is
// destroyed early (possibly from another Context, which the clean-up tolerates).
struct ThreadContextCleanup {
  BaseLangGraphAgent* agent;
  _StreamingContext* context;
  ~ThreadContextCleanup() { agent->_cleanup_thread_context(*context); }
};

// The thread identifier of a run configuration, or null when it has none (missing, empty, none).
rt::Value thread_id_of(const rt::Value& config, const std::string& thread_id_key) {
  // Errors while reading the configuration count as having no thread id. The run then goes on
  // without linkage instead of failing. An empty thread_id_key means the key "thread_id", and an
  // identifier that is not text is turned into text, so 42 becomes "42".
  try {
    const rt::Value configurable = config.get("configurable", rt::make_map());
    if (!configurable.is_map()) return {};
    const rt::Value value = configurable.get(thread_id_key.empty() ? "thread_id" : thread_id_key);
    if (!value.truthy()) return {};
    return rt::Value(value.is_text() ? value.as_text() : value.str());
  } catch (...) {
    rt::current_ordinary_error();
    return {};
  }
}

std::string user_id_for_log(const _StreamingContext& context, const std::string& memory_agent_id) {
  return context.memory_user_id.truthy() ? context.memory_user_id.str() : memory_agent_id;
}

}  // namespace

// Tool initialisation runs here, outside the try block of _arun_a2a_stream. If it throws, the
// consumer gets the exception itself and not an error record.
rt::AsyncStream<A2AEvent> BaseLangGraphAgent::arun_a2a_stream(std::string query, rt::Map kwargs) {
  auto self = shared_from_this();  // the agent outlives the stream's steps
  tarvo_core::OperationSpan span("BaseLangGraphAgent.arun_a2a_stream");
  co_await _ensure_mcp_tools_initialized();
  auto events = _arun_a2a_stream(std::move(query), std::move(kwargs));
  while (auto event = co_await events.next()) co_yield std::move(*event);
}

// Yields the opening status, then the records of the graph's parts, then a closing record if no
// final answer came. An error on the way ends the stream with one error record in place of the
// rest, so neither the memory save after the loop nor the completion record follows it.
rt::AsyncStream<A2AEvent> BaseLangGraphAgent::_arun_a2a_stream(std::string query, rt::Map kwargs) {
  // Stands before the try block, so invalid arguments, such as metadata that is not a mapping,
  // reach the caller as an exception.
  _StreamingContext context = _initialize_streaming_context(query, kwargs);
  // Declared after context, and so destroyed before it. The clean-up still needs the context's
  // linkage and tokens, so the two declarations must keep this order.
  ThreadContextCleanup cleanup{this, &context};
  // Holds the error until after the catch block, because C++ does not allow co_yield or co_await
  // inside a handler.
  std::exception_ptr failure;
  try {
    // Comes before the graph starts, since it stores the status step that the first tool call
    // links to when no earlier step is completed.
    co_yield _create_initial_status_event(context);
    auto items = _create_graph_stream(context);
    for (;;) {
      std::optional<lg::StreamPart> item = co_await items.next();
      if (!item) break;
      // Token parts and message parts are turned into events directly and skipped past. What is
      // left goes through _process_graph_stream_item, the only path here that can mark the run as
      // final.
      if (item->mode == A2A_TOKEN_MODE) {
        if (item->data.truthy()) co_yield _create_token_event(std::move(item->data));
        continue;
      }
      if (item->mode == A2A_RAW_TOKEN_MODE) {
        if (auto event = _convert_raw_token_to_a2a_event(item->data.as_text())) co_yield std::move(*event);
        continue;
      }
      if (item->mode == lg::STREAM_MESSAGES) {
        if (auto event = _process_message_stream_item(item->data)) co_yield std::move(*event);
        continue;
      }
      A2AStreamItemResult result = co_await _process_graph_stream_item(*item, context);
      // The status goes ahead of the whole batch, so it also precedes any other events that arrive
      // with the final answer. Setting the flag keeps the completion record from being sent as a
      // second ending.
      if (result.is_final) {
        co_yield _create_thinking_finished_event();
        context.final_event_yielded = true;
      }
      for (std::size_t i = 0; i < result.events.size(); ++i) {
        // A turn of many tool calls gives as many records.
        if (rt::loop_turn_due(i)) co_await rt::next_loop_turn();
        A2AEvent& event = result.events[i];
        // Must run before _update_final_response_for_streaming, which blanks the content when
        // token streaming is on. In the other order, an empty answer would be captured and nothing
        // saved.
        co_await _capture_final_content_if_needed(context, event);  // before the record leaves
        _update_final_response_for_streaming(context, event);
        co_yield std::move(event);
      }
    }
    // Catches runs whose answer was not saved in the loop. The saved_memory flag keeps an exchange
    // from being stored twice.
    co_await _persist_memory_if_needed(context);
    if (!context.final_event_yielded) {
      co_yield _create_thinking_finished_event();
      // The closing record and the clean-up each walk the run's step ids, as many as its tool
      // calls: each gets a turn of the loop of its own.
      co_await rt::next_loop_turn();
      co_yield _create_completion_event(context);
    }
    co_await rt::next_loop_turn();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) co_yield _handle_streaming_error(context, failure);
}

// The steps build on each other: the graph input needs the query, and the thread set-up reads its
// identifier from the finished config. Metadata may be absent or null, but any other value has to
// be a mapping.
_StreamingContext BaseLangGraphAgent::_initialize_streaming_context(const std::string& query,
                                                                    const rt::Map& kwargs) {
  if (const rt::Value* metadata = kwargs.find("metadata");
      metadata && !metadata->is_null() && !metadata->is_map())
    throw rt::TypeError("'metadata' must be a mapping, got " + metadata->type_name());
  _StreamingContext context;
  context.original_query = rt::Value(query);
  context.memory_user_id = kwargs.get("memory_user_id");
  context.graph_input = _prepare_graph_input(context.original_query, kwargs);
  context.config = _create_graph_config(kwargs);
  context.enable_token_streaming = enable_a2a_token_streaming;
  _setup_thread_context(context);
  return context;
}

// Without a thread identifier there is no linkage and no token to reset. Linking then does nothing
// for this stream, while the step counter scope is still started.
void BaseLangGraphAgent::_setup_thread_context(_StreamingContext& context) {
  auto& log = detail::graph_agent_logger();
  const rt::Value thread_id = thread_id_of(context.config, thread_id_key);
  try {
    utils::start_step_counter_scope();
  } catch (...) {
    log.debug("Starting step counter scope failed: %s", rt::error_text(rt::current_ordinary_error()));
  }
  context.current_thread_id = thread_id;
  if (thread_id.is_null()) return;
  auto linkage = std::make_shared<A2AStreamLinkage>();
  linkage->agent = this;
  linkage->thread_id = thread_id.as_text();
  // Seeded with the steps that earlier streams completed on this thread, so the first tool call of
  // a new run links to the last run's results and not to the opening status. own_result_steps
  // starts empty and collects only this run's steps.
  linkage->coordinator_steps = StepIds(_coordinator_completed_tool_steps_by_thread.steps(linkage->thread_id));
  context.token = THREAD_ID_CVAR.set(thread_id);
  context.linkage_token = A2A_STREAM_LINKAGE_CVAR.set(linkage);
  // Moved only after the context variable has been given the pointer. Both share one object, so
  // what the linking methods write through the variable is what the clean-up reads here.
  context.linkage = std::move(linkage);
}

// Can be called again without harm to the linkage and tokens: each is cleared once handled, and
// its block is skipped when it is empty.
void BaseLangGraphAgent::_cleanup_thread_context(_StreamingContext& context) {
  auto& log = detail::graph_agent_logger();
  try {
    utils::end_step_counter_scope();
  } catch (...) {
    log.debug("Ending step counter scope failed: %s", rt::error_text(rt::current_ordinary_error()));
  }
  if (context.linkage) {
    // Adds only this run's own results. coordinator_steps already contains the thread's earlier
    // steps, so adding that list would hand the old ones back to the store.
    _coordinator_completed_tool_steps_by_thread.add(context.linkage->thread_id,
                                                    context.linkage->own_result_steps.items());
    context.linkage.reset();
  }
  // Both tokens were made in one Context: a clean-up from another skips both resets.
  auto reset = [&log](auto& variable, auto& token) {
    if (!token) return;
    try {
      variable.reset(*token);
    } catch (const rt::ValueError& error) {
      // The case is told apart by the message text alone, so rewording that error would turn a
      // harmless skip into a logged error. Other ValueErrors go on to the outer catch.
      if (std::string(error.what()).find("different Context") == std::string::npos) throw;
      log.debug("Context variable token from different context, skipping reset: %s", error.what());
    }
    // Also reached after a skipped reset, so a token from another Context is dropped and not tried
    // again.
    token.reset();
  };
  // This runs from a destructor, where an escaping exception would end the program, so a failed
  // reset stops here as a log entry. The variables are reset in the reverse of the order in which
  // they were set.
  try {
    reset(A2A_STREAM_LINKAGE_CVAR, context.linkage_token);
    reset(THREAD_ID_CVAR, context.token);
  } catch (...) {
    const std::exception_ptr failure = rt::current_ordinary_error();
    log.log(rt::logging::ERROR, rt::Value("Resetting _THREAD_ID_CVAR failed: " + rt::error_text(failure)), {},
            {.exc_info = failure});
  }
}

A2AEvent BaseLangGraphAgent::_create_initial_status_event(_StreamingContext& context) const {
  A2AEvent event = _create_a2a_event(A2AStreamEventType::STATUS_UPDATE,
                                     rt::Value(std::string(rt::to_string(utils::DefaultStepMessages::EN))));
  // Remembered as the fallback parent for tool calls made before any step is completed. Without a
  // thread there is no linkage, and the event goes out just the same.
  if (context.linkage) {
    const rt::Value step_id = event.get("metadata").get("step_id");
    if (step_id.truthy())
      context.linkage->last_status_step_id = step_id.is_text() ? step_id.as_text() : step_id.str();
  }
  return event;
}

A2AEvent BaseLangGraphAgent::_create_thinking_finished_event() const {
  return _create_a2a_event(A2AStreamEventType::STATUS_UPDATE,
                           rt::Value(std::string(utils::FINAL_AGENT_THINKING_FINISHED_CONTENT)));
}

// The closing record of a run that gave no final answer. It lists all completed steps, those of
// sub-agents included, without the mode filter that _get_previous_step_ids applies. It also
// delivers artifacts still queued because no later event came to carry them.
A2AEvent BaseLangGraphAgent::_create_completion_event(const _StreamingContext& context) const {
  const rt::Value& final_state = context.final_state;
  rt::Value references;
  rt::Value total_usage;
  if (final_state.is_map() && final_state.truthy()) {
    const rt::Value state_references = final_state.get("references");
    if (state_references.truthy()) {
      // References that fail validation are left out, as they must not keep the stream from
      // closing with its final record.
      try {
        rt::Value valid = utils::validate_references(state_references);
        if (valid.truthy()) references = std::move(valid);
      } catch (...) {
        rt::current_ordinary_error();
      }
    }
    const rt::Value usage = final_state.get(std::string(utils::TOTAL_USAGE_KEY));
    if (usage.truthy()) total_usage = usage;
  }
  rt::Value metadata = rt::make_map();
  if (context.linkage && !context.linkage->completed_steps.empty())
    metadata.as_map().set("previous_step_ids", step_list(context.linkage->completed_steps.items()));
  return _create_a2a_event(
      A2AStreamEventType::FINAL_RESPONSE, rt::Value("Stream finished."),
      {.metadata = std::move(metadata),
       .is_final = true,
       .artifacts = context.pending_artifacts.truthy() ? context.pending_artifacts : rt::Value(),
       .references = std::move(references),
       .total_usage = std::move(total_usage)});
}

// Sets the fields by hand and does not go through _create_a2a_event, so the record has no metadata
// and takes no part in step linkage. Queued artifacts are still attached, since nothing follows
// that could deliver them.
A2AEvent BaseLangGraphAgent::_handle_streaming_error(const _StreamingContext& context,
                                                     const std::exception_ptr& error) const {
  const std::string text = rt::error_text(error);
  detail::graph_agent_logger().log(rt::logging::ERROR, rt::Value("Error in agent stream: " + text), {},
                                   {.exc_info = error});
  A2AEvent record;
  record.set("event_type", rt::to_value(A2AStreamEventType::ERROR));
  record.set("status", "failed");
  record.set("content", "Error: " + text);
  if (context.pending_artifacts.truthy()) record.set("artifacts", context.pending_artifacts);
  return record;
}

// Marks final responses with whether token streaming was on. If it was, the content is also
// replaced by an empty string. The completion record is yielded without passing through here, so
// it keeps its text and has no such mark.
void BaseLangGraphAgent::_update_final_response_for_streaming(const _StreamingContext& context,
                                                              A2AEvent& event) const {
  if (rt::enum_cast<A2AStreamEventType>(event.get("event_type")) != A2AStreamEventType::FINAL_RESPONSE)
    return;
  // The event must carry a metadata map by now. The flag is written through this handle and not
  // set on the event again, so it relies on the two sharing one map.
  rt::Value metadata = event.at("metadata");
  const std::string key(rt::to_string(utils::MetadataFieldKeys::STREAMING));
  metadata.as_map().set(key, false);
  if (context.enable_token_streaming) {
    event.set("content", "");
    metadata.as_map().set(key, true);
  }
}

// Saves the exchange before the final record is yielded, so it is stored even if the consumer
// stops reading at that record. If several final responses pass, the last one is kept in
// last_final_content, but only the first successful save goes to memory.
rt::Awaitable<void> BaseLangGraphAgent::_capture_final_content_if_needed(_StreamingContext& context,
                                                                         const A2AEvent& event) {
  try {
    if (rt::enum_cast<A2AStreamEventType>(event.get("event_type")) != A2AStreamEventType::FINAL_RESPONSE)
      co_return;
    // Kept for the memory alone: an agent without one keeps no second copy of its answer.
    if (!_memory_enabled()) co_return;
    context.last_final_content = event.get("content");
    const rt::Value& content = context.last_final_content;
    if (context.saved_memory || !content.is_text() || content.as_text().empty()) co_return;
    detail::graph_agent_logger().info("Agent '%s': A2A persisting memory early (len=%d) for user_id='%s'",
                                      name, static_cast<std::int64_t>(rt::utf8::length(content.as_text())),
                                      user_id_for_log(context, memory_agent_id));
    co_await _memory_save_interaction(context.original_query, content, context.memory_user_id);
    // Set only after the save has returned. If the save throws, the flag stays false, and
    // _persist_memory_if_needed tries again with the captured content.
    context.saved_memory = true;
  } catch (...) {
    rt::current_ordinary_error();  // the stream's bookkeeping never fails it
  }
}

// Prefers the captured answer and extracts one from the final state only if none was captured. A
// captured but empty answer is not replaced by the extracted one, and nothing is saved then.
// Errors are swallowed, so the closing record still goes out.
rt::Awaitable<void> BaseLangGraphAgent::_persist_memory_if_needed(_StreamingContext& context) {
  if (!_memory_enabled()) co_return;
  try {
    rt::Value answer("");
    if (!context.last_final_content.is_null())
      answer = context.last_final_content;
    else if (context.final_state.is_map())
      answer = _extract_output_from_final_state(context.final_state);
    // The extraction's failure text is no answer: it is never remembered as one.
    if (context.saved_memory || !answer.is_text() || answer.as_text().empty() ||
        answer.as_text() == EXTRACTION_FAILED_OUTPUT)
      co_return;
    detail::graph_agent_logger().info(
        "Agent '%s': A2A persisting memory after stream (len=%d) for user_id='%s'", name,
        static_cast<std::int64_t>(rt::utf8::length(answer.as_text())),
        user_id_for_log(context, memory_agent_id));
    co_await _memory_save_interaction(context.original_query, answer, context.memory_user_id);
    context.saved_memory = true;
  } catch (...) {
    rt::current_ordinary_error();
  }
}

}  // namespace ornil_agents::agent
