// An agent of the kit: a name, an instruction, a model, tools and sub-agents it may hand the
// conversation to. Immutable once built: runs share it, and an owner that wants other tools builds
// a new one.
//
//   auto agent = std::make_shared<const LlmAgent>(LlmAgentOptions{
//       .name = "helper", .instruction = "Answer briefly.", .model = "gemini-2.0-flash",
//       .tools = {tool}, .generate_content_config = GenerateContentConfig{.temperature = 0.2}});
//
// With sub-agents the model is also offered TRANSFER_TO_AGENT (argument "agent_name"); the run then
// goes on with that sub-agent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/adk/tool.hpp"
#include "platform/adk/types.hpp"
#include "platform/inference/lm_invoker.hpp"

namespace ornil::adk {

inline constexpr const char* TRANSFER_TO_AGENT = "transfer_to_agent";

class LlmAgent;

struct LlmAgentOptions {
  std::string name = {};
  std::string instruction = {};
  std::string model = {};  // see ModelRegistry
  std::vector<ToolPtr> tools = {};
  std::vector<std::shared_ptr<const LlmAgent>> sub_agents = {};
  std::optional<GenerateContentConfig> generate_content_config = std::nullopt;
  // Entries laid over ModelRegistry's invoker configuration for this agent's model
  // (build_lm_invoker's: "max_answer_size", say); its sub-agents have their own.
  rt::Map invoker_config = {};
};

class LlmAgent : public rt::Object {
 public:
  // ValueError for a name that is not an identifier or is "user", a missing tool or sub-agent, two
  // tools of one name, or a model the model library cannot build.
  explicit LlmAgent(LlmAgentOptions options);

  const std::string& name() const noexcept { return options_.name; }
  const std::string& instruction() const noexcept { return options_.instruction; }
  const std::string& model() const noexcept { return options_.model; }
  const std::vector<ToolPtr>& tools() const noexcept { return options_.tools; }
  const std::vector<std::shared_ptr<const LlmAgent>>& sub_agents() const noexcept {
    return options_.sub_agents;
  }
  const std::optional<GenerateContentConfig>& generate_content_config() const noexcept {
    return options_.generate_content_config;
  }
  // The model, resolved once, with the tools' declarations set.
  const ornil_inference::LMInvokerPtr& invoker() const noexcept { return invoker_; }

  // The tool offered under that name (its name when the agent was built), or null.
  ToolPtr find_tool(const std::string& name) const;
  // This agent or one below it of that name, or null.
  std::shared_ptr<const LlmAgent> find_agent(const std::string& name,
                                             std::shared_ptr<const LlmAgent> self) const;

  std::string type_name() const override { return "LlmAgent"; }

 private:
  LlmAgentOptions options_;
  std::vector<std::string> tool_names_;  // as declared to the model, beside options_.tools
  ornil_inference::LMInvokerPtr invoker_;
};

}  // namespace ornil::adk
