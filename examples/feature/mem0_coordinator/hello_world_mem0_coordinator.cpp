// hello_world_mem0_coordinator: a coordinator with long-term memory on the hosted memory service
// and two sub-agents without it (InfoAgent for facts, LanguageAgent for language), all three
// LangGraphAgents on "openai/gpt-4.1", hold a four-turn conversation in which turns 2 and 4 can be
// answered only from what earlier turns stored: the turns share no conversation thread, so the
// memory service is all that connects them. Each turn prints its banner, then "Q: " and its query
// (turn 3's spans two lines) and "A: " and the answer.
//
//   examples/run_offline hello_world_mem0_coordinator   # scripted model, memory stand-in
//
// Loads the nearest ".env" first, its values replacing variables already set, so MEM0_API_KEY,
// MEM0_BASE_URL (optional) and OPENAI_API_KEY may come from there (--model MODEL or $DEMO_MODEL for
// another model). The memory identity is "demo-coordinator-" and 8 hex digits drawn at every start:
// a later start recalls nothing of an earlier one, whose memories stay on the service. Without
// MEM0_API_KEY the coordinator cannot be built: "MEM0_API_KEY is required but not set. ...", exit 1,
// before the first banner. A memory service that fails only costs the turns their memories (logged);
// any other failure of a turn ends the program with its error, exit 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/uuid.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;

namespace {

constexpr const char* PROGRAM = "hello_world_mem0_coordinator";
constexpr const char* MODEL = "openai/gpt-4.1";

constexpr const char* COORDINATOR_INSTRUCTION =
    "You are a memory-enabled coordinator agent. You have access to specialized sub-agents:\n"
    "- InfoAgent: Handles factual information, geography, history, and general knowledge\n"
    "- LanguageAgent: Handles language, such as grammar and translation\n"
    "\n"
    "When users ask complex questions that would benefit from specialized expertise:\n"
    "- Delegate factual/geography questions to InfoAgent\n"
    "- Delegate language questions to LanguageAgent\n"
    "- For complex queries needing multiple skills, coordinate between agents\n"
    "\n"
    "Always maintain memory context across the conversation and reference previous information when "
    "relevant.";

struct Turn {
  const char* banner;
  const char* query;
};
constexpr Turn TURNS[] = {
    {"--- Turn 1: Memory Introduction ---", "My name is Alex. I live in Singapore. Please remember this."},
    {"--- Turn 2: Memory Recall & Greeting ---", "Where do I live, and please greet me by name?"},
    {"--- Turn 3: Language & Location Facts ---",
     "I want to take vacation to paris, remember this, please translate 'Hello, how are you?' to French,\n"
     "and tell me some general facts about where I live."},
    {"--- Turn 4: Memory Recall of Previous Translation ---",
     "Where do I want to go for vacation? and what did i ask you to translate?"},
};

agent::ReactAgentOptions agent_options(std::string name, std::string instruction,
                                       const common::InvokerModel& model) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = model.id;
  options.config = model.config;
  return options;
}

}  // namespace

namespace ornil_agents::examples::hello_world_mem0_coordinator {

// "demo-coordinator-" and the first 8 of a random UUID's 32 hex digits: new at every start.
std::string memory_identity() { return "demo-coordinator-" + rt::Uuid::random4().hex().substr(0, 8); }

rt::Awaitable<void> main(common::InvokerModel model) {
  auto info_agent = agent::make_agent<agent::LangGraphAgent>(agent_options(
      "InfoAgent",
      "You are a factual information specialist. You provide accurate, concise information about geography, "
      "history, facts, and general knowledge. Keep your responses informative but brief.",
      model));
  auto language_agent = agent::make_agent<agent::LangGraphAgent>(agent_options(
      "LanguageAgent",
      "You are a language and assistance specialist. You help with language, such as grammar, translation, "
      "and provide helpful responses to user queries. Be precise with language and grammar.",
      model));
  agent::ReactAgentOptions options = agent_options("CoordinatorWithMemory", COORDINATOR_INSTRUCTION, model);
  options.agents = {info_agent, language_agent};
  options.kwargs = rt::Map{{"memory_backend", "mem0"}, {"agent_id", memory_identity()}};
  // Checks the memory service's settings: without MEM0_API_KEY no banner is printed.
  auto coordinator = agent::make_agent<agent::LangGraphAgent>(std::move(options));

  bool first = true;
  for (const Turn& turn : TURNS) {
    std::cout << (first ? "" : "\n") << turn.banner << std::endl;
    first = false;
    rt::Map no_options;
    const rt::Map result = co_await coordinator->arun(turn.query, std::move(no_options));
    std::cout << "Q: " << turn.query << "\n";
    std::cout << "A: " << rt::terminal_text(result.get("output").str()) << std::endl;
  }
}

}  // namespace ornil_agents::examples::hello_world_mem0_coordinator

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{
      "A coordinator with long-term memory and two sub-agents holds four turns that build on each other"};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "four turns on one coordinator, each printed as its query and its answer",
        [&] {
          // Loaded before anything else, its values replacing those already set, so a key there counts.
          ornil_agents::utils::load_local_env(true);
          models.require_keys({MODEL});
        },
        [&] { rt::run(examples::hello_world_mem0_coordinator::main(models.invoker(MODEL))); }}});
}
