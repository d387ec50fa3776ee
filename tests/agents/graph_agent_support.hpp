// A graph agent for the agent-core tests: a small ReAct loop of its own ("agent" asks the model,
// "tools" runs the model's tool calls with the node's configuration, back to "agent"), on the model
// invoker when the agent has one, else on its chat model. Nodes hand their configuration on, so the
// graph's event stream sees the model's tokens and the tools' ends.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "platform/chat/chat_model.hpp"
#include "platform/chat/messages.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/core/stream_event_handler.hpp"
#include "platform/graph/command.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/message.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/errors.hpp"

namespace graph_agent_test {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;

// The using-declarations make the named base members public here, whatever access the bases give
// them, so a test can call them directly on an instance. The class adds no constructor of its own.
// Control passes from define_graph, which fixes the shape of the graph, to model_turn and
// run_tools, which read the agent's current fields each time their node runs.
class TestGraphAgent : public LangGraphReactAgent {
 public:
  using BaseAgent::_ensure_mcp_tools_initialized;
  using BaseLangGraphAgent::_arun;
  using BaseLangGraphAgent::_create_graph_config;
  using BaseLangGraphAgent::_extract_metadata_from_kwargs;
  using BaseLangGraphAgent::_extract_output_from_final_state;
  using BaseLangGraphAgent::_initialize_mcp_client;
  using BaseLangGraphAgent::_mcp_tools_initialized;
  using BaseLangGraphAgent::_process_langgraph_event;
  using BaseLangGraphAgent::_rebuild_graph;
  using LangGraphReactAgent::LangGraphReactAgent;

  // Counts every entry into define_graph, also one that then throws, because the increment comes
  // before the check of fail_define_graph.
  int builds = 0;
  // May be switched on after construction: the first build then succeeds and the next rebuild
  // raises the error.
  bool fail_define_graph = false;

 protected:
  // The shape depends on resolved_tools at the moment of the build. An agent built without tools
  // has no "tools" node, so tools added later need a rebuild before their calls can be run.
  std::shared_ptr<const lg::CompiledStateGraph> define_graph(lg::StateGraph& builder) override {
    ++builds;
    if (fail_define_graph) throw rt::ValueError("no graph today");
    // shared_from_this needs an agent that a shared_ptr already owns, so the graph can't be built
    // from within the constructor.
    auto self = std::static_pointer_cast<TestGraphAgent>(shared_from_this());
    // The agent holds its compiled graph and the graph holds these lambdas. A shared_ptr captured
    // in them would close a cycle, and neither object would ever be freed.
    std::weak_ptr<TestGraphAgent> weak = self;
    builder.add_node("agent", [weak](rt::Value state, lc::RunnableConfig config) {
      return alive(weak)->model_turn(std::move(state), std::move(config));
    });
    builder.set_entry_point("agent");
    if (!resolved_tools.empty()) {
      builder.add_node("tools", [weak](rt::Value state, lc::RunnableConfig config) {
        return alive(weak)->run_tools(std::move(state), std::move(config));
      });
      // The cast gives null for a message of another type, which ends the run just as an answer
      // without tool calls does. An answer with one call goes to "tools"; a plain text answer goes
      // to END.
      builder.add_conditional_edges("agent", [](const rt::Value& state) -> std::string {
        auto last = state.get("messages").as_list().back().object_as<lc::AIMessage>();
        return last && !last->tool_calls.empty() ? "tools" : lg::END;
      });
      builder.add_edge("tools", "agent");
    }
    return builder.compile(checkpointer);
  }

  rt::Value _prepare_graph_input(const rt::Value& input_data, const rt::Map& kwargs) override {
    // The text "hi" and the mapping {"query": "hi"} lead to the same single human message.
    rt::Value query = input_data.is_map() ? input_data.get("query") : input_data;
    // A mapping whose "query" is not text fails here too; the error then names the type of the
    // whole input, not that of the query.
    if (!query.is_text())
      throw rt::TypeError("Unsupported input type for LangGraphReactAgent: " + input_data.type_name());
    // The emitter travels in the state because a node receives nothing but state and
    // configuration; model_turn takes it out again on the invoker path.
    return rt::Value::map(
        {{"messages", rt::Value::list({rt::Value(std::make_shared<lc::HumanMessage>(query.as_text()))})},
         {"event_emitter", kwargs.get("event_emitter")},
         {"metadata", _extract_metadata_from_kwargs(kwargs)}});
  }

 private:
  // The agent behind a node of its graph; a graph run after its agent is gone fails plainly.
  static std::shared_ptr<TestGraphAgent> alive(const std::weak_ptr<TestGraphAgent>& weak) {
    // lock() tests and takes a strong reference in one step, so the agent can't vanish between the
    // check and the return.
    std::shared_ptr<TestGraphAgent> self = weak.lock();
    if (!self) throw rt::RuntimeError("TestGraphAgent: the graph ran after its agent was destroyed");
    return self;
  }

  // State and configuration are taken by value: a coroutine's reference parameters could dangle
  // once it has suspended. The result is an update holding the new answer alone, not the history
  // it was made from.
  rt::Awaitable<rt::Value> model_turn(rt::Value state, lc::RunnableConfig config) {
    std::vector<lc::MessagePtr> messages;
    for (const rt::Value& item : state.get("messages").as_list())
      messages.push_back(item.object_as<lc::BaseMessage>());
    std::shared_ptr<lc::AIMessage> answer;
    if (lm_invoker) {
      // On this path the history is flattened: the instruction comes first, then each message's
      // text as a user turn, whoever spoke it. A human message, an answer and a tool result thus
      // become three user turns.
      std::vector<ornil_inference::Message> turn{ornil_inference::Message::system(current_instruction())};
      for (const lc::MessagePtr& m : messages)
        turn.push_back(ornil_inference::Message::user(rt::Value(m->text())));
      // Handed over before each invoke, so a tool list changed since the last turn is the one
      // offered to the model.
      if (!resolved_tools.empty()) lm_invoker->set_tools(resolved_tools);
      auto emitter = state.get("event_emitter").object_as<ornil_core::EventEmitter>();
      ornil_inference::LMOutput out = co_await lm_invoker->invoke(std::move(turn), emitter);
      answer = std::make_shared<lc::AIMessage>(out.response);
    } else {
      auto chat = model.object_as<lc::BaseChatModel>();
      // The instruction goes into the local copy only. Were it part of the returned update, a run
      // of three model turns would add it to the state three times.
      messages.insert(messages.begin(), std::make_shared<lc::SystemMessage>(current_instruction()));
      auto bound = chat->bind_tools(resolved_tools);
      lc::AIMessage reply = co_await bound->ainvoke(std::move(messages), config);
      answer = std::make_shared<lc::AIMessage>(std::move(reply));
    }
    co_return rt::Value::map({{"messages", rt::Value::list({rt::Value(answer)})}});
  }

  // Runs the calls one after another, so the results stand in the order in which the model asked
  // for them. The last message must be an AIMessage; the conditional edge leads here only when it
  // is one and has calls.
  rt::Awaitable<rt::Value> run_tools(rt::Value state, lc::RunnableConfig config) {
    auto last = state.get("messages").as_list().back().object_as<lc::AIMessage>();
    rt::List results;
    for (const lc::ToolCall& call : last->tool_calls) {
      for (const lc::ToolPtr& tool : resolved_tools) {
        if (tool->name != call.name) continue;
        rt::Value output = co_await tool->ainvoke(rt::Value(call.args), config);
        // The call's id ties the result to its request; a call without an id gets an empty one.
        results.push_back(rt::Value(std::make_shared<lc::ToolMessage>(output.str(), call.id.value_or(""))));
      }
    }
    co_return rt::Value::map({{"messages", rt::Value(std::move(results))}});
  }
};

// An MCP client that only counts its connections.
struct RecordingClientStub : ornil_agents::mcp::client::BaseMCPClient {
  // One counter for the whole process, shared by all instances and tests, so a test has to reset
  // it or compare against an earlier reading.
  static inline int initializations = 0;
  rt::Awaitable<void> initialize() override {
    ++initializations;
    co_return;
  }
  rt::Awaitable<void> cleanup() override { co_return; }
};

// A message as the graph's state holds it.
inline rt::Value message(std::shared_ptr<lc::BaseMessage> m) { return rt::Value(std::move(m)); }

// What a node returns to update the state with `update`.
inline rt::Value command(rt::Value update) {
  return rt::Value(std::make_shared<lg::Command>(std::move(update)));
}

// Sets just the name and the instruction; callers add tools or configurations to the result before
// they make the agent.
inline ReactAgentOptions named(std::string name) {
  ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = "Help.";
  return options;
}

// A tool that echoes its query.
inline lc::ToolPtr echo_tool(std::string name) {
  // The schema stays named "echo" whatever name the tool itself is given.
  lc::ToolSchema schema = lc::ToolSchema::Builder("echo").field("query", lc::arg_string(), true).build();
  return lc::StructuredTool::from_function(
      std::move(name), "echoes", std::move(schema),
      [](const rt::Map& args) { return rt::Value("echo: " + args.at("query").as_text()); });
}

// A memory back end that records what it is asked; `searchable`/`saves` choose what it offers.
class RecordingMemory : public ornil_agents::memory::BaseMemory {
 public:
  bool searchable = true;
  bool saves = true;
  // Makes search and save_interaction throw before they record, so searches and saved list only
  // the calls that went through.
  bool fails = false;
  // The answer to every search, whatever the query, user or limit.
  rt::Value hits = rt::make_list();
  std::vector<rt::Map> searches;
  std::vector<rt::Map> saved;
  rt::Map options;
  // Not owned: the event must outlive the last save. Null means nobody is told.
  rt::Event* on_save = nullptr;  // set after each save

  bool offers(std::string_view method) const override {
    if (method == ornil_agents::memory::MemoryMethod::SEARCH) return searchable;
    if (method == ornil_agents::memory::MemoryMethod::SAVE_INTERACTION) return saves;
    return false;
  }
  rt::Awaitable<rt::Value> search(std::string query, std::string user_id, std::optional<std::int64_t> limit,
                                  rt::Value) override {
    if (fails) throw rt::RuntimeError("memory service down");
    // A search without a limit is recorded with a null "limit", so a test can tell it from a limit
    // of 0.
    searches.push_back(
        rt::Map{{"query", query}, {"user_id", user_id}, {"limit", limit ? rt::Value(*limit) : rt::Value()}});
    co_return hits;
  }
  rt::Awaitable<void> save_interaction(std::string user_text, std::string ai_text,
                                       std::string user_id) override {
    if (fails) throw rt::RuntimeError("memory service down");
    saved.push_back(rt::Map{{"user_text", user_text}, {"ai_text", ai_text}, {"user_id", user_id}});
    // Signalled after the record is stored, so whoever waits on the event finds the entry in
    // saved.
    if (on_save) on_save->set();
    co_return;
  }
  rt::Value get_messages() override { return rt::make_list(); }
  rt::Awaitable<void> add_message(rt::Value) override { co_return; }
  void clear() override {}
  std::string type_name() const override { return "RecordingMemory"; }
};

}  // namespace graph_agent_test
