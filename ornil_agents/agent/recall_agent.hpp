// The memory-recall agent: runs in front of a memory-enabled ReAct agent and
// hands back the user's query followed by the relevant memories, one tagged
// block. Its graph is fixed: "agent" (one model turn, in which the model may
// ask for memory searches) -> "memory_retrieval" (runs those searches itself,
// or one default search when the model asked for none) -> "finalize" (the
// query, a blank line and the block of the hits, each "id" once) -> END. The
// model never sees the search results, and no tool node runs its calls.
//
//   auto recall = make_agent<MemoryRecallAgent>(
//       memory, ReactAgentOptions{.model = "openai/gpt-4o-mini", .kwargs = {{"memory_agent_id", "agent-1"}}});
//   rt::Map kwargs{{"metadata", run_metadata}};
//   rt::Map result = co_await recall->arun("Where did I go in May?", kwargs);
//   result.get("output");   // "Where did I go in May?\n\n<RELEVANT_MEMORY>\n- ...\n</RELEVANT_MEMORY>"
//
// Name, instruction and tools are its own (TypeError when given); it never
// saves to memory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/memory/base.hpp"

namespace ornil_agents::agent {

class MemoryRecallAgent : public LangGraphReactAgent {
 public:
  // `memory` must offer retrieval and hit formatting (ValueError otherwise,
  // from the search tool). "memory_agent_id" in options.kwargs is the searches'
  // fallback user.
  MemoryRecallAgent(AgentKey key, memory::MemoryPtr memory, ReactAgentOptions options = {});

  // The recall instruction: today's date paragraph, the recall text, "Reference
  // guidance:" and the memory recall guidance. Built at each model turn, so its
  // date is never stale.
  static std::string _build_simple_instruction();
  std::string current_instruction() const override;

  std::shared_ptr<const ornil::lg::CompiledStateGraph> define_graph(
      ornil::lg::StateGraph& graph_builder) override;

  // ---- retrieval (recall_agent_retrieval.cpp) ----
  ornil::rt::Awaitable<ornil::rt::Value> _memory_retrieval_node(ornil::rt::Value state,
                                                                ornil::lc::RunnableConfig config = {});
  // The search tool's calls of the last message, by exact name, in order.
  static ornil::rt::List _extract_mem0_tool_calls(const ornil::rt::Value& messages);
  ornil::rt::Awaitable<ornil::rt::List> _execute_mem0_tool_calls(ornil::rt::List tool_calls,
                                                                 ornil::rt::Value state,
                                                                 ornil::lc::RunnableConfig config);
  ornil::rt::Awaitable<ornil::rt::List> _execute_default_retrieval(std::optional<std::string> default_query,
                                                                   ornil::rt::Value state,
                                                                   ornil::lc::RunnableConfig config);
  // The newest human message's text (its content's text form when it is not
  // text); none without one.
  static std::optional<std::string> _extract_last_human_query(const ornil::rt::Value& messages);
  // {"query": the first 128 characters, or null when empty, "limit": 10}.
  static ornil::rt::Map _build_default_mem0_args(const std::optional<std::string>& query);
  // One search: the tool message of its result, or of "Error executing memory
  // search: <error>".
  ornil::rt::Awaitable<ornil::rt::Value> _execute_mem0_call(ornil::rt::Map args, ornil::rt::Value state,
                                                            ornil::lc::RunnableConfig config);
  // A new argument map: the model's "user_id" dropped from its metadata, the
  // run's resolved metadata for the search tool under it (the model's values
  // winning on other keys).
  ornil::rt::Map _merge_metadata(const ornil::rt::Map& args, const ornil::rt::Value& state) const;
  ornil::rt::Value _resolve_effective_metadata(const ornil::rt::Value& state) const;
  // The memories of every tool message, the first of each "id"; those without
  // an id are dropped.
  static ornil::rt::List _collect_unique_memories(const ornil::rt::Value& messages);
  static ornil::rt::List _extract_memories_from_message(const ornil::rt::Value& message);
  static ornil::rt::List _parse_tool_message_content(const ornil::lc::ToolMessage& message);

  // ---- finalize (recall_agent.cpp) ----
  ornil::rt::Value _finalize_node(const ornil::rt::Value& state);
  static std::string _fallback_query(const ornil::rt::Value& messages);
  std::string _format_memories(const ornil::rt::List& memories);

 protected:
  OwnClassName own_class_name() const override { return {typeid(MemoryRecallAgent), "MemoryRecallAgent"}; }
};

}  // namespace ornil_agents::agent
