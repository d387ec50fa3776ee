// The graph: built through the subclass's definition at construction and at each rebuild, and the
// answer read back from a final state.
#include <exception>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

// The state of an agent given no schema: the messages only.
lg::StateSchema default_agent_state() { return lg::StateSchema().messages("messages"); }

// A message's content, or null when the value is no message.
const rt::Value* message_content(const rt::Value& item) {
  // The returned pointer aims into the message object itself, so it is valid only while the value
  // passed in keeps that message alive.
  auto message = item.object_as<lc::BaseMessage>();
  return message ? &message->content.value() : nullptr;
}

bool is_ai_message(const rt::Value& item) { return item.object_as<lc::AIMessage>() != nullptr; }

}  // namespace

// Sanitises the tool names first, so define_graph sees the tools under their final names. The
// compiled graph is returned, not stored: callers assign it to _compiled_graph, so a build that
// throws leaves the previous graph in use.
std::shared_ptr<const lg::CompiledStateGraph> BaseLangGraphAgent::_build_and_compile_graph() {
  _sanitize_tool_names();
  auto& log = detail::graph_agent_logger();
  try {
    lg::StateGraph builder(state_schema ? *state_schema : default_agent_state());
    std::shared_ptr<const lg::CompiledStateGraph> compiled = define_graph(builder);
    log.info("Agent '%s': Successfully compiled LangGraph with %d total tools", name,
             static_cast<int64_t>(resolved_tools.size()));
    return compiled;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    const std::string text = rt::error_text(error);
    log.error("Agent '%s': Failed to build LangGraph: %s", name, text);
    // The original error travels along as the cause. When _rebuild_graph is the caller it wraps
    // this error again, so its message carries both prefixes, the rebuild one first.
    throw rt::RuntimeError("Failed to build LangGraph for agent '" + name + "': " + text, error);
  }
}

// Runs inside the try block of _build_and_compile_graph, so a subclass without an override sees
// this text within that method's RuntimeError.
std::shared_ptr<const lg::CompiledStateGraph> BaseLangGraphAgent::define_graph(lg::StateGraph&) {
  throw rt::NotImplementedError("Agent '" + name + "': Subclasses must implement define_graph method");
}

// Both _arun and _stream_with_langgraph call this before their try blocks, so the error reaches
// the caller without the "Graph execution failed" wrapping.
rt::Value BaseLangGraphAgent::_prepare_graph_input(const rt::Value&, const rt::Map&) {
  throw rt::NotImplementedError("Agent '" + name + "': Subclasses must implement _prepare_graph_input method");
}

rt::Value BaseLangGraphAgent::_format_graph_output(const rt::Value&) {
  throw rt::NotImplementedError("Agent '" + name + "': Subclasses must implement _format_graph_output method");
}

rt::Value BaseLangGraphAgent::_extract_metadata_from_kwargs(const rt::Map& kwargs) {
  if (const rt::Value* metadata = kwargs.find("metadata")) return *metadata;
  return rt::make_map();
}

// The last message has priority over the "output" entry. A closing AI message settles the result
// even when it is empty: with an empty AI message and "output" set to "done", the result is "",
// not "done". Only a missing, non-message or null-content last item lets "output" be read.
rt::Value BaseLangGraphAgent::_extract_output_from_dict_state(const rt::Value& dict_state) {
  rt::Value messages = dict_state.get("messages");
  if (messages.is_list() && !messages.as_list().empty()) {
    const rt::Value& last = messages.as_list().back();
    if (is_ai_message(last)) {
      const rt::Value* content = message_content(last);
      return content && content->truthy() ? *content : rt::Value("");
    }
    if (const rt::Value* content = message_content(last); content && !content->is_null()) return *content;
  }
  rt::Value output = dict_state.get("output");
  // An "output" that is not text counts as absent; the null tells _extract_output_from_final_state
  // that nothing was found.
  return output.is_text() ? output : rt::Value();
}

rt::Value BaseLangGraphAgent::_extract_output_from_list_state(const rt::Value& list_state) {
  const rt::List& items = list_state.as_list();
  if (items.empty()) return {};
  const rt::Value& last = items.back();
  // Only null content is passed over here, so an AI message with empty text still yields that
  // empty text as the answer.
  if (is_ai_message(last)) {
    const rt::Value* content = message_content(last);
    if (content && !content->is_null()) return *content;
  }
  if (last.is_text()) return last;
  return {};
}

rt::Value BaseLangGraphAgent::_extract_output_from_final_state(const rt::Value& final_state_result) {
  rt::Value result;
  if (final_state_result.is_map())
    result = _extract_output_from_dict_state(final_state_result);
  else if (final_state_result.is_text())
    result = final_state_result;
  else if (final_state_result.is_list())
    result = _extract_output_from_list_state(final_state_result);
  // Tests for null, not for emptiness: "" stays a valid answer. The fixed text is the one
  // _memory_save_interaction compares against, so both must keep using the same constant.
  if (result.is_null()) return rt::Value(EXTRACTION_FAILED_OUTPUT);
  return result;
}

}  // namespace ornil_agents::agent
