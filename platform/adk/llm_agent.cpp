/*
 * Validates an agent's options, obtains its model invoker and declares its tools there, all in the
 * constructor, so a failure at any step leaves no agent behind. Tool names are copied at that
 * point, and later lookups go by the copies. Sub-agents form a tree that is searched by name.
 */
#include "platform/adk/llm_agent.hpp"

#include <set>

#include "platform/adk/model_registry.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::adk {

namespace {

// Letters, digits and "_", not starting with a digit; bytes of non-ASCII characters count as
// letters, as the host's identifiers allow letters of any script.
bool is_identifier(const std::string& name) {
  // "agent_1" passes; "1agent" and "my-agent" do not. The bytes are read as unsigned below because
  // plain char may be signed, and the 0x80 test would then miss non-ASCII characters.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (unsigned char c : name)
    if (!(c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
          (c >= 'A' && c <= 'Z')))
      return false;
  return true;
}

void check(const LlmAgentOptions& options) {
  if (!is_identifier(options.name))
    throw rt::ValueError("Found invalid agent name: `" + options.name +
                         "`. Agent name must be a valid identifier.");
  // Events carry the agent's name as author, and Event::is_final_response treats the author "user"
  // as the end user.
  if (options.name == "user")
    throw rt::ValueError("Agent name cannot be `user`. `user` is reserved for end-user's input.");
  std::set<std::string> names;
  for (const ToolPtr& tool : options.tools) {
    if (!tool) throw rt::ValueError("Agent '" + options.name + "': a tool is missing (null)");
    // insert reports false for a name already in the set, which would make a call by that name
    // ambiguous.
    if (!names.insert(tool->name).second)
      throw rt::ValueError("Agent '" + options.name + "': duplicate tool name '" + tool->name + "'");
  }
  for (const auto& sub_agent : options.sub_agents)
    if (!sub_agent) throw rt::ValueError("Agent '" + options.name + "': a sub-agent is missing (null)");
}

ornil_inference::ToolDefinition transfer_declaration() {
  rt::Map agent_name{{"type", "string"},
                     {"description", "The name of the agent to hand the conversation to."}};
  return {TRANSFER_TO_AGENT, "Transfer the question to another agent.",
          rt::Map{{"type", "object"},
                  {"properties", rt::make_map({{"agent_name", rt::Value(std::move(agent_name))}})},
                  {"required", rt::make_list({"agent_name"})}}};
}

}  // namespace

LlmAgent::LlmAgent(LlmAgentOptions options) : options_(std::move(options)) {
  // Runs before the loops below, which dereference the tools without a null test.
  check(options_);
  invoker_ = ModelRegistry::resolve(options_.model, options_.invoker_config);
  std::vector<ornil_inference::ToolDefinition> declarations;
  for (const ToolPtr& tool : options_.tools) {
    declarations.push_back(tool->declaration());
    // Pushed once per tool, so index i here matches options_.tools[i], as find_tool relies on.
    tool_names_.push_back(tool->name);
  }
  // Declared to the model but not entered in tool_names_, since no tool object stands behind it.
  if (!options_.sub_agents.empty()) declarations.push_back(transfer_declaration());
  invoker_->set_tool_definitions(std::move(declarations));
}

ToolPtr LlmAgent::find_tool(const std::string& name) const {
  for (std::size_t i = 0; i < tool_names_.size(); ++i)
    if (tool_names_[i] == name) return options_.tools[i];
  return nullptr;
}

// Depth-first: with sub-agents a and b, a's whole subtree is searched before b, and the first
// match wins. self must be the pointer owning this agent, as it is what a match returns.
std::shared_ptr<const LlmAgent> LlmAgent::find_agent(const std::string& name,
                                                     std::shared_ptr<const LlmAgent> self) const {
  if (options_.name == name) return self;
  for (const auto& sub_agent : options_.sub_agents)
    if (auto found = sub_agent->find_agent(name, sub_agent)) return found;
  return nullptr;
}

}  // namespace ornil::adk
