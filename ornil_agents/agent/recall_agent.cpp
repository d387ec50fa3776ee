/*
 * Enriches a user's query with stored memories through a ReAct agent whose graph is a straight
 * line. The model's turn only chooses memory searches, the retrieval node runs them, and the final
 * node joins the query and the found memories into one message, so the model never words the
 * answer. The options are fixed before the base is constructed, with the search tool as the sole
 * tool given. The final node relies on that tool being first when it formats the hits.
 */
#include "ornil_agents/agent/recall_agent.hpp"

#include "ornil_agents/agent/system_instruction_context.hpp"
#include "ornil_agents/memory/guidance.hpp"
#include "ornil_agents/tools/memory_search_tool.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

constexpr const char* kRecallText =
    "You are a Memory Recall Agent that ONLY decides whether and how to call a "
    "memory search tool.\n"
    "\n"
    "Important: You WILL NOT see the tool results. The system will append any "
    "retrieved memory\n"
    "to the user input after your turn. Your sole responsibility is to trigger "
    "the correct tool\n"
    "calls with concise arguments based on the user's message.\n"
    "\n"
    "What to do:\n"
    "1. Read the user's message as-is (do not rephrase it).\n"
    "2. Call the tool `built_in_mem0_search` with minimal, relevant args. "
    "Prefer a single call,\n"
    "   but you MAY make multiple calls when clearly needed (e.g., separate "
    "topics or distinct\n"
    "   time ranges). Avoid duplicate or redundant calls.\n"
    "   - If the user implies a time frame (e.g., \"yesterday\", \"last "
    "week\"), set `time_period`.\n"
    "   - If the user implies a precise range, set `start_date`/`end_date` "
    "(YYYY-MM-DD).\n"
    "   - If the user mentions a topic, set a concise `query` (few words or at "
    "most a sentence).\n"
    "   - Adjust `limit` to higher number to allow more memory to be retrieved "
    "if needed.\n"
    "   - Default when uncertain: omit dates, set a concise `query` derived "
    "from the message,\n"
    "     and set `limit=10`.\n"
    "3. Do NOT answer the user's question. Do NOT summarize. Do NOT format "
    "output. The system will handle it.\n"
    "\n"
    "Constraints:\n"
    "- Keep tool arguments succinct and precise; avoid verbose or speculative "
    "queries.\n"
    "- Never invent facts. If unsure about time ranges, prefer omitting dates "
    "rather than fabricating.\n"
    "- Do not include any preambles or explanations in your messages.\n"
    " - Make one or more tool calls as needed; avoid duplicates or redundant "
    "calls.";

// Rejects an argument the recall agent sets itself, whether it came through its own field or
// through kwargs, instead of silently replacing the caller's value.
void refuse_given(const char* keyword, bool given, const rt::Map& kwargs) {
  if (given || kwargs.contains(keyword))
    throw rt::TypeError(std::string("MemoryRecallAgent() got multiple values for keyword argument '") +
                        keyword + "'");
}

// The options of the ReAct base: the recall agent's own name, instruction and
// single search tool, and saving switched off, whatever the caller passed.
ReactAgentOptions recall_options(memory::MemoryPtr memory, ReactAgentOptions options) {
  refuse_given("name", !options.name.empty(), options.kwargs);
  // The field has a default text, so only a different text counts as given; passing exactly the
  // default cannot be told from passing nothing.
  refuse_given("instruction", options.instruction != DEFAULT_INSTRUCTION, options.kwargs);
  refuse_given("tools", !options.tools.is_null(), options.kwargs);
  const rt::Value agent_id = options.kwargs.get("memory_agent_id");  // read, and left for the base
  std::optional<std::string> default_user;
  // A null id leaves the search tool without a default user, and an id that is not text is
  // converted, so 42 becomes "42".
  if (!agent_id.is_null()) default_user = agent_id.is_text() ? agent_id.as_text() : agent_id.str();
  auto tool = std::make_shared<tools::Mem0SearchTool>(std::move(memory), default_user, nullptr);
  // Overwrites a caller's value: the exchanges of this helper agent are not conversations to
  // remember.
  options.kwargs.set("save_interaction_to_memory", false);
  options.name = "MemoryRecallAgent";
  options.instruction = MemoryRecallAgent::_build_simple_instruction();
  options.tools = rt::Value::list({rt::Value(std::move(tool))});
  return options;
}

// The nodes' coroutines take everything by value: a lambda coroutine would read
// its captures from a closure the graph may copy or drop while the node runs.
rt::Awaitable<rt::Value> run_retrieval(std::weak_ptr<MemoryRecallAgent> weak, rt::Value state,
                                       lc::RunnableConfig config) {
  // Locked for the whole coroutine, so the agent cannot be destroyed while the retrieval is
  // suspended.
  auto agent = weak.lock();
  if (!agent) throw rt::RuntimeError("The agent of this graph no longer exists");
  co_return co_await agent->_memory_retrieval_node(std::move(state), std::move(config));
}

rt::Awaitable<rt::Value> run_finalize(std::weak_ptr<MemoryRecallAgent> weak, rt::Value state) {
  auto agent = weak.lock();
  if (!agent) throw rt::RuntimeError("The agent of this graph no longer exists");
  co_return agent->_finalize_node(state);
}

}  // namespace

// The options are completed before the base constructor runs, so the base sees the search tool and
// instruction from the start. A refused argument throws here, before any agent exists.
MemoryRecallAgent::MemoryRecallAgent(AgentKey key, memory::MemoryPtr memory, ReactAgentOptions options)
    : LangGraphReactAgent(key, recall_options(std::move(memory), std::move(options))) {}

// The date is read at each call, so the text is right only for the day it was built; the stored
// instruction keeps the day of construction, while current_instruction builds it anew.
std::string MemoryRecallAgent::_build_simple_instruction() {
  const std::string text = get_current_date_context() + "\n\n" + kRecallText + "\n\nReference guidance:\n" +
                           std::string(memory::MEM0_MEMORY_RECALL_GUIDANCE);
  return std::string(rt::unicode::strip(text));
}

std::string MemoryRecallAgent::current_instruction() const {
  // The base puts today's paragraph first; the recall text carries its own,
  // also of today.
  return get_current_date_context() + "\n\n" + _build_simple_instruction();
}

// Replaces the usual loop of model and tools with a single pass: there is no edge back to the
// model, so it gets one turn and never sees what the searches found.
std::shared_ptr<const lg::CompiledStateGraph> MemoryRecallAgent::define_graph(lg::StateGraph& graph_builder) {
  // Weak: the graph, and so its nodes, belong to the agent.
  std::weak_ptr<MemoryRecallAgent> weak = std::dynamic_pointer_cast<MemoryRecallAgent>(shared_from_this());
  // The model step is the base's own; only the steps after it are particular to this agent.
  graph_builder.add_node("agent", _create_agent_node());
  graph_builder.add_node("memory_retrieval", [weak](rt::Value state, lc::RunnableConfig config) {
    return run_retrieval(weak, std::move(state), std::move(config));
  });
  graph_builder.add_node("finalize", [weak](rt::Value state, lc::RunnableConfig) {
    return run_finalize(weak, std::move(state));
  });
  // Unconditional edges: even when the model calls no tool, the run goes on to finalize and still
  // gives an answer.
  graph_builder.add_edge("agent", "memory_retrieval");
  graph_builder.add_edge("memory_retrieval", "finalize");
  graph_builder.add_edge("finalize", lg::END);
  graph_builder.set_entry_point("agent");
  return graph_builder.compile(checkpointer);
}

// Builds the answer from the messages alone, without a model call. The query comes first and the
// memories after it, and the message returned is appended to the state as the run's last.
rt::Value MemoryRecallAgent::_finalize_node(const rt::Value& state) {
  const rt::Value messages = state.get("messages", rt::make_list());
  std::optional<std::string> query = _extract_last_human_query(messages);
  // Covers both no human message and one with empty text.
  if (!query || query->empty()) query = _fallback_query(messages);
  // Duplicates are removed across all searches of the run, since several calls may return the same
  // memory.
  const std::string block = _format_memories(_collect_unique_memories(messages));
  const std::string text(rt::unicode::strip(*query + "\n\n" + block));
  auto message = std::make_shared<lc::AIMessage>(lc::MessageContent::from_value(rt::Value(text)));
  return rt::Value::map({{"messages", rt::Value::list({rt::Value(std::move(message))})}});
}

// Takes the text of the last message, whatever its kind, and always gives a string: empty for no
// messages or null content, the printed form for content that is not plain text or an entry that
// is not a message.
std::string MemoryRecallAgent::_fallback_query(const rt::Value& messages) {
  if (!messages.is_list() || messages.as_list().empty()) return "";
  const auto message = messages.as_list().back().object_as<lc::BaseMessage>();
  if (!message) return messages.as_list().back().str();
  const rt::Value& content = message->content.value();
  if (content.is_null()) return "";
  return content.is_text() ? content.as_text() : content.str();
}

std::string MemoryRecallAgent::_format_memories(const rt::List& memories) {
  // Returned before the tool is looked up, so a run that found nothing does not depend on it.
  if (memories.empty()) return "";
  // Index 0 holds because recall_options supplies just one tool; anything that puts another tool
  // ahead of it ends in the error below. An empty list makes at() throw.
  auto tool = std::dynamic_pointer_cast<tools::Mem0SearchTool>(resolved_tools.at(0));
  if (!tool) throw rt::RuntimeError("The recall agent's first tool is not the memory search tool");
  return tool->format_hits(rt::Value(memories), true);
}

}  // namespace ornil_agents::agent
