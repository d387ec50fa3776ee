// hello_world_a2a_mem0_coordinator_server: "Mem0CoordinatorAgent", a LangGraphAgent with long-term
// memory on the hosted memory service and two sub-agents without memory (InfoAgent for facts,
// HelperAgent for calculations), served over A2A. Every task recalls what earlier tasks saved: all
// tasks, of every caller and across restarts, share the one memory scope "a2a-mem0-coordinator".
//
//   examples/run_offline hello_world_a2a_mem0_coordinator_server   # scripted model, memory stand-in
//
// Loads the nearest ".env" first, its values replacing variables already set, so MEM0_API_KEY and
// OPENAI_API_KEY may come from there. --host (default localhost) and --port (default 8002) as every
// example server takes them. Without MEM0_API_KEY: "MEM0_API_KEY is required but not set. ...",
// exit 2, no port bound. A memory service that fails while serving only costs that task its
// memories.
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/memory_coordinator/memory_coordinator.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_memory_coordinator;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_mem0_coordinator_server";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";
constexpr const char* MEMORY_AGENT_ID = "a2a-mem0-coordinator";

constexpr const char* COORDINATOR_INSTRUCTION =
    "You are a memory-enabled coordinator agent. You have access to specialized sub-agents:\n"
    "- InfoAgent: Handles factual information, geography, history, and general knowledge\n"
    "- HelperAgent: Handles calculations, data analysis, and mathematical tasks\n"
    "\n"
    "When users ask complex questions that would benefit from specialized expertise:\n"
    "- Delegate factual/geography questions to InfoAgent\n"
    "- Delegate calculation/math questions to HelperAgent\n"
    "- For complex queries needing multiple skills, coordinate between agents\n"
    "\n"
    "Always maintain memory context across the conversation and reference previous information when "
    "relevant.";

ornil::a2a::AgentCard coordinator_card() {
  return common::example_card(
      SERVER_AGENT_NAME,
      "A memory-enabled coordinator agent that can remember user information across conversations and "
      "delegate tasks to specialized sub-agents. It maintains long-term context using mem0 memory "
      "integration.",
      {common::card_skill("coordination", "Task Coordination",
                          "Coordinates tasks between specialized agents while maintaining memory.",
                          {"My name is Alex. I live in Singapore. Please remember this.",
                           "Where do I live, and please greet me by name?",
                           "Help me with a calculation and remember my preferences."},
                          {"coordination", "memory", "delegation"}),
       common::card_skill(
           "memory", "Long-term Memory", "Remembers user information and preferences across conversations.",
           {"Remember that I prefer metric units", "I told you my name earlier, can you greet me?",
            "Recall what we discussed last time"},
           {"memory", "context", "personalization"})},
      {"coordinator", "memory", "a2a", "mem0"});
}

std::shared_ptr<agent::LangGraphAgent> make_agent(std::string name, std::string instruction,
                                                  const std::shared_ptr<ornil::lc::BaseChatModel>& model) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = model;
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

std::shared_ptr<agent::BaseAgent> coordinator(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  // One model object for all three agents.
  const std::shared_ptr<ornil::lc::BaseChatModel> model =
      std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
  auto info = make_agent(
      "InfoAgent",
      "You are a factual information specialist. You provide accurate, concise information about "
      "geography, history, facts, and general knowledge. Keep your responses informative but brief.",
      model);
  auto helper =
      make_agent("HelperAgent",
                 "You are a calculation and assistance specialist. You help with mathematical calculations, "
                 "data analysis, and provide helpful responses to user queries. Be precise with numbers and "
                 "calculations.",
                 model);
  agent::ReactAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction = COORDINATOR_INSTRUCTION;
  options.model = model;
  options.agents = {info, helper};
  options.kwargs = rt::Map{{"memory_backend", "mem0"}, {"agent_id", MEMORY_AGENT_ID}};
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Mem0 Memory-enabled Coordinator A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the Mem0 Memory-enabled Coordinator A2A server.",
        [&] {
          // Its values replace set variables: the keys may come from there.
          ornil_agents::utils::load_local_env();
          models.chat_openai(CHAT_MODEL);
        },
        {SERVER_AGENT_NAME,
         coordinator_card,
         [&] { return coordinator(models); },
         {"Mem0 Memory-enabled A2A application configured. Starting Uvicorn server..."}}}});
}
