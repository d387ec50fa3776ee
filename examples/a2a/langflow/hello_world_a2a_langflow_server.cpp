// hello_world_a2a_langflow_server: a LangflowAgent, which runs one flow on a Langflow server,
// served over A2A; each A2A task runs the flow once, the task as its Langflow session.
//
//   examples/run_offline hello_world_a2a_langflow_server     # on the Langflow stand-in (echo flows)
//   hello_world_a2a_langflow_server --langflow-url https://langflow.example.com --flow-id <UUID>
//
// Loads the nearest ".env" first (variables already set win): LANGFLOW_API_KEY is read from the
// environment or from there; without it the program stops after its start line, binding nothing
// (exit 2). The Langflow server is first reached when a task runs: a wrong flow or an unreachable
// server fails that task, not the program. --host (default localhost) and --port (default 8787)
// as every example server takes them.
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/langflow/langflow.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/members.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"

namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_langflow;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langflow_server";
constexpr const char* DESCRIPTION = "A Langflow agent that provides AI assistance through A2A protocol";
// Placeholders of a deployment: a flow on a Langflow server that no one runs (.invalid never resolves).
constexpr const char* DEFAULT_FLOW_ID = "5f1c9a2e-7b3d-4e8f-9a6c-1d2e3f4a5b6c";
constexpr const char* DEFAULT_LANGFLOW_URL = "https://langflow.example.invalid";

ornil::a2a::AgentCard langflow_card() {
  ornil::a2a::AgentCard card = common::example_card(
      SERVER_AGENT_NAME, DESCRIPTION,
      {common::card_skill("general_assistance", "General Assistance",
                          "Provides general AI assistance through Langflow",
                          {"Answer questions about any topic", "Help with writing and editing",
                           "Provide explanations and analysis", "Creative content generation"},
                          {"ai", "assistant", "langflow", "chat"})},
      {"langflow", "ai", "assistant"});
  card.extras().set("author", "ORNIL Agents SDK");
  return card;
}

std::shared_ptr<agent::BaseAgent> langflow_agent(const std::string& flow_id,
                                                 const std::string& langflow_url) {
  agent::LangflowAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.flow_id = flow_id;
  options.description = DESCRIPTION;
  options.base_url = langflow_url;
  return std::make_shared<agent::LangflowAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Langflow A2A server."};
  std::string flow_id = DEFAULT_FLOW_ID;
  std::string langflow_url = DEFAULT_LANGFLOW_URL;
  app.add_option("--flow-id", flow_id, "the flow to run")->capture_default_str();
  app.add_option("--langflow-url", langflow_url, "the Langflow server's base URL")->capture_default_str();
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the Langflow A2A server.",
        // Before anything else, so LANGFLOW_API_KEY may come from ".env".
        [] { ornil_agents::utils::load_local_env(false); },
        {SERVER_AGENT_NAME, langflow_card, [&] { return langflow_agent(flow_id, langflow_url); }}}});
}
