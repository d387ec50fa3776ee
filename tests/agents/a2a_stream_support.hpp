// A graph agent for the A2A event stream tests: "agent" asks the model (its invoker through the
// message bridge, or its chat model with the node's configuration, so tokens reach the graph's
// "messages" stream), "tools" runs the answer's tool calls concurrently, back to "agent".
//
// A tool call's message carries its call record; a tool whose output is a mapping with
// "artifacts" puts those into the state (and with a true "silent" gives no message). Each call notes the parent step the stream registered for
// it when the call started. Tools: echo_tool (answers at once), gated_tool (waits for its gate and
// notes whether it was cancelled), failing_tool.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/react_agent_state.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/langgraph/converter.hpp"
#include "platform/chat/chat_model.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/chat/messages.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace a2a_stream_test {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using ornil_agents::schema::A2AEvent;
using ornil_agents::schema::A2AStreamEventType;

// Agent whose two nodes pass everything through the graph state, so concurrent runs share no
// per-run data here. The exception is parents_seen, which gathers entries from all runs of one
// agent and is overwritten when a call id comes back; tests that run streams side by side
// therefore use distinct ids.
class StreamTestAgent : public BaseLangGraphAgent {
 public:
  StreamTestAgent(AgentKey key, LangGraphAgentOptions options)
      : BaseLangGraphAgent(key, with_state(std::move(options))) {}

  using BaseLangGraphAgent::_convert_raw_token_to_a2a_event;
  using BaseLangGraphAgent::_initialize_streaming_context;
  using BaseLangGraphAgent::_process_message_stream_item;

  // Tool call id -> the parent step the stream had registered when the call started ("" for none).
  std::map<std::string, std::string> parents_seen;

 protected:
  OwnClassName own_class_name() const override { return {typeid(StreamTestAgent), "StreamTestAgent"}; }

  std::shared_ptr<const lg::CompiledStateGraph> define_graph(lg::StateGraph& builder) override {
    // shared_from_this needs the agent to be owned by a shared_ptr already, so this cannot run
    // from the constructor. The nodes hold a weak pointer so that the graph does not keep its
    // agent alive. Each lock lasts only for the call that creates the coroutine, so the agent must
    // stay owned elsewhere until the run ends.
    std::weak_ptr<StreamTestAgent> weak = std::static_pointer_cast<StreamTestAgent>(shared_from_this());
    builder.add_node("agent", [weak](rt::Value state, lc::RunnableConfig config) {
      return weak.lock()->model_turn(std::move(state), std::move(config));
    });
    builder.add_node("tools", [weak](rt::Value state, lc::RunnableConfig config) {
      return weak.lock()->run_tools(std::move(state), std::move(config));
    });
    builder.set_entry_point("agent");
    // Routes on the newest message: an AIMessage with tool calls goes to "tools"; one without
    // calls, or a message of another kind, ends the run.
    builder.add_conditional_edges("agent", [](const rt::Value& state) -> std::string {
      auto last = state.get("messages").as_list().back().object_as<lc::AIMessage>();
      return last && !last->tool_calls.empty() ? "tools" : lg::END;
    });
    builder.add_edge("tools", "agent");
    return builder.compile(checkpointer);
  }

  // Puts earlier messages first and the new input last: "messages" holding "Old answer." with the
  // input "two" gives that answer, then a human message "two". The emitter travels in the state,
  // which lets model_turn pick up the one belonging to its own run.
  rt::Value _prepare_graph_input(const rt::Value& input_data, const rt::Map& kwargs) override {
    rt::List messages;
    if (const rt::Value* given = kwargs.find("messages"))
      for (const rt::Value& message : given->as_list()) messages.push_back(message);
    messages.push_back(rt::Value(std::make_shared<lc::HumanMessage>(input_data.as_text())));
    return rt::Value::map({{"messages", rt::Value(std::move(messages))},
                           {"event_emitter", kwargs.get("event_emitter")},
                           {"metadata", _extract_metadata_from_kwargs(kwargs)}});
  }

  rt::Value _format_graph_output(const rt::Value& final_state) override {
    return _extract_output_from_final_state(final_state);
  }

 private:
  // Static because it runs before the base class is built. It replaces whatever state_schema the
  // caller set.
  static LangGraphAgentOptions with_state(LangGraphAgentOptions options) {
    options.state_schema = ReactAgentState::schema();
    return options;
  }

  rt::Awaitable<rt::Value> model_turn(rt::Value state, lc::RunnableConfig config) {
    std::shared_ptr<lc::AIMessage> answer;
    if (lm_invoker) {
      lm_invoker->set_tools(resolved_tools);
      auto turn = ornil_agents::utils::langgraph::convert_langchain_messages_to_ornil_messages(
          state.get("messages").as_list(), instruction);
      // Taken from this run's state and not from a member, so tokens of concurrent runs go to
      // separate emitters.
      auto emitter = state.get("event_emitter").object_as<ornil_core::EventEmitter>();
      ornil_inference::LMOutput out = co_await lm_invoker->invoke(std::move(turn), emitter);
      answer = ornil_agents::utils::langgraph::convert_lm_output_to_langchain_message(out);
    } else {
      std::vector<lc::MessagePtr> messages;
      for (const rt::Value& item : state.get("messages").as_list())
        messages.push_back(item.object_as<lc::BaseMessage>());
      auto bound = model.object_as<lc::BaseChatModel>()->bind_tools(resolved_tools);
      answer = std::make_shared<lc::AIMessage>(co_await bound->ainvoke(std::move(messages), config));
    }
    // Returns the new answer alone, not the whole history; the conditional edge then reads it as
    // the last message.
    co_return rt::Value::map({{"messages", rt::Value::list({rt::Value(answer)})}});
  }

  // Takes its arguments by value because it is spawned as a task and must own them across its
  // awaits.
  rt::Awaitable<rt::Value> run_call(lc::ToolCall call, lc::RunnableConfig config) {
    const std::string id = call.id.value_or("");
    // Noted before the tool is looked up or awaited, so the entry shows what was registered at the
    // start of the call, and its presence tells a test that the call has begun.
    parents_seen[id] = _find_tool_call_parent_step(id).value_or("");
    lc::ToolPtr tool;
    // The loop does not stop at a match, so of two tools with the same name the later one is used.
    for (const lc::ToolPtr& candidate : resolved_tools)
      if (candidate->name == call.name) tool = candidate;
    if (!tool) throw rt::ValueError("no tool " + call.name);
    rt::Value output = co_await tool->ainvoke(rt::Value(call.args), config);
    co_return output;
  }

  rt::Awaitable<rt::Value> run_tools(rt::Value state, lc::RunnableConfig config) {
    // Reached through the conditional edge, which guarantees that the last message is an AIMessage
    // with at least one call.
    auto last = state.get("messages").as_list().back().object_as<lc::AIMessage>();
    std::vector<rt::Task<rt::Value>> tasks;
    // Every call is spawned before the first is awaited, which is what makes them run
    // concurrently.
    for (const lc::ToolCall& call : last->tool_calls) tasks.push_back(rt::spawn(run_call(call, config)));
    std::vector<rt::Value> outputs = co_await rt::gather(std::move(tasks));
    rt::List messages;
    rt::Value artifacts;
    // Outputs come back in call order whichever tool finished first, so outputs[i] belongs to
    // tool_calls[i].
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const lc::ToolCall& call = last->tool_calls[i];
      rt::Value output = outputs[i];
      if (output.is_map() && output.contains("artifacts")) {
        // A later mapping replaces the artifacts of an earlier one: if two calls of one answer
        // both give artifacts, the list of the second goes into the state.
        artifacts = output.get("artifacts");
        if (output.get("silent").truthy()) continue;  // the artifacts alone
        output = output.get("result");
      }
      auto message = std::make_shared<lc::ToolMessage>(output.str(), call.id.value_or(""));
      message->name = call.name;
      // The stream's tool result record draws on this call record. The time is a fixed 0.25, exact
      // in binary, so a test can compare the reported execution time for equality.
      message->extras.set("tool_calls", rt::Value::map({{"name", call.name},
                                                        {"args", rt::Value(call.args)},
                                                        {"output", output.str()},
                                                        {"time", 0.25}}));
      messages.push_back(rt::Value(message));
    }
    rt::Value update = rt::Value::map({{"messages", rt::Value(std::move(messages))}});
    // The key is set only when some tool gave artifacts; otherwise the update holds messages
    // alone.
    if (!artifacts.is_null()) update.as_map().set("artifacts", artifacts);
    co_return update;
  }
};

inline lc::ToolPtr function_tool(std::string name, std::function<rt::Awaitable<rt::Value>(rt::Map)> body) {
  // Built in its own statement because it reads `name`, which the next statement moves away.
  lc::ToolSchema schema =
      lc::ToolSchema::Builder(name + "_args").field("query", lc::arg_string(), false).build();
  return lc::StructuredTool::from_function(std::move(name), "a test tool", std::move(schema),
                                           std::move(body));
}

inline lc::ToolPtr echo_tool(std::string name) {
  return function_tool(name, [name](rt::Map args) -> rt::Awaitable<rt::Value> {
    // With the name "search" and the query "q" this gives "search: q"; a missing query counts as
    // empty text.
    co_return rt::Value(name + ": " + args.get("query", "").str());
  });
}

// Says "waiting" on the graph's custom stream, waits for `gate`; sets `cancelled` when its wait is
// cut short.
inline lc::ToolPtr gated_tool(std::string name, std::shared_ptr<rt::Event> gate,
                              std::shared_ptr<rt::Event> cancelled) {
  return function_tool(name, [gate, cancelled](rt::Map) -> rt::Awaitable<rt::Value> {
    // Its destructor runs however the coroutine ends, by an exception thrown into the wait or by
    // its frame being destroyed, so `cancelled` is set in either case unless `done` was reached.
    struct Mark {
      std::shared_ptr<rt::Event> cancelled;
      bool done = false;
      ~Mark() {
        if (!done) cancelled->set();
      }
    } mark{cancelled};
    rt::Value waiting = rt::Value::map(
        {{"event_type", rt::to_value(A2AStreamEventType::STATUS_UPDATE)}, {"content", "waiting"}});
    // Sent after Mark exists and before the wait, so a reader that sees "waiting" can stop the
    // stream and count on `cancelled` being set.
    co_await lg::get_stream_writer()(std::move(waiting));
    co_await gate->wait();
    // Set only once the wait has returned normally; a cut-off wait never gets here.
    mark.done = true;
    co_return rt::Value("opened");
  });
}

// A scripted answer calling `tool` under the call id `id`.
inline lc::ScriptedAnswer calling_as(std::string tool, std::string id) {
  return lc::ScriptedAnswer{
      .tool_calls = {lc::ToolCall{std::move(id), std::move(tool), rt::Map{{"query", "q"}}}}};
}

// A scripted answer calling `tools` (id "<tool>_<n>" each, in order) with content `text`.
inline lc::ScriptedAnswer calling(std::vector<std::string> tools, std::vector<std::string> tokens = {}) {
  lc::ScriptedAnswer answer{.tokens = std::move(tokens)};
  // Counts over the whole list, not per tool: search and lookup become search_1 and lookup_2, and
  // the same tool twice still gets two ids. The count restarts with each answer, so two answers
  // that call the same tool first share an id.
  int n = 0;
  for (const std::string& tool : tools)
    answer.tool_calls.push_back(
        lc::ToolCall{tool + "_" + std::to_string(++n), tool, rt::Map{{"query", "q"}}});
  return answer;
}

inline LangGraphAgentOptions chat_options(std::string name, std::shared_ptr<lc::FakeChatModel> model,
                                          std::vector<lc::ToolPtr> tools = {}) {
  LangGraphAgentOptions options;
  options.name = std::move(name);
  options.instruction = "Help.";
  // A chat model object and not a model name, which leads model_turn to its chat model branch. The
  // test keeps its own pointer and can queue answers after the agent is made.
  options.model = std::move(model);
  rt::List list;
  for (auto& tool : tools) list.push_back(rt::Value(tool));
  options.tools = rt::Value(std::move(list));
  return options;
}

inline rt::Map on_thread(std::string thread_id, rt::Map kwargs = {}) {
  // Replaces a "configurable" already in kwargs as a whole; other keys stay as given.
  kwargs.set("configurable", rt::Map{{"thread_id", std::move(thread_id)}});
  return kwargs;
}

inline A2AStreamEventType type_of(const rt::Value& event) {
  // The event must carry a valid event_type, as the result of the cast is used without a check.
  return *rt::enum_cast<A2AStreamEventType>(event.get("event_type"));
}
// Meant for records with metadata; the error record that ends a failed stream has no such key.
inline std::string step_of(const rt::Value& event) { return event.get("metadata").get("step_id").as_text(); }
// Keeps the order of the links, so tests compare order as well as content.
inline std::vector<std::string> previous_of(const rt::Value& event) {
  std::vector<std::string> out;
  for (const rt::Value& id : event.get("metadata").get("previous_step_ids").as_list())
    out.push_back(id.as_text());
  return out;
}

// Every record of a stream, or those before its error and the error.
struct Drained {
  std::vector<rt::Value> events;
  // Set when next() throws. A failure that the stream reports as an ERROR record is an ordinary
  // entry in `events` and leaves this null.
  std::exception_ptr error;
};

// Owns the stream in its frame, so it can be spawned as a task while the caller keeps nothing.
inline rt::Awaitable<Drained> drain(rt::AsyncStream<A2AEvent> stream) {
  Drained out;
  try {
    for (;;) {
      std::optional<A2AEvent> event = co_await stream.next();
      if (!event) break;
      out.events.push_back(rt::Value(std::move(*event)));
    }
  } catch (...) {
    // Stored and not rethrown, so the records read before the failure reach the test together with
    // it. Under gather, one failing stream also leaves the result of the other intact.
    out.error = std::current_exception();
  }
  co_return out;
}

}  // namespace a2a_stream_test
