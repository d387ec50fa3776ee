// hello_world_a2a_langchain_reference_server: a coordinator served over A2A whose tools attach
// references to what they give: its own mock_retrieval, and two sub-agents it delegates to
// (TimeLookupAgent with time_tool, GoogleSerperAgent with google_serper), which are not published.
// A client sees the references in the metadata of the updates.
//
//   examples/run_offline hello_world_a2a_langchain_reference_server   # on the scripted model
//
// --host (default localhost) and --port (default 8455) as every example server takes them
// (examples/common/a2a_server.hpp); the three chat models ("gpt-4.1" at temperature 0) need
// OPENAI_API_KEY (--model MODEL or $DEMO_MODEL for another).
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/reference/reference.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/mock_retrieval_tool.hpp"
#include "examples/tools/serper_tool.hpp"
#include "examples/tools/time_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
using namespace ornil_agents::examples::a2a_reference;

namespace {

// Builds a tree of three agents and hands the server a recipe for it. main registers the model
// options and passes callbacks, so no agent or chat model exists until the server code calls them.
// The coordinator callback then makes the two leaf agents first and gives them to the published
// agent, each built by the same helper with one tool and a fresh chat model. The card is built
// separately from plain text.
constexpr const char* PROGRAM = "hello_world_a2a_langchain_reference_server";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";

constexpr const char* TIME_INSTRUCTION =
    "You are a specialized time lookup assistant.\n"
    "        Always answer user queries by calling the `time_tool` to obtain the most up-to-date "
    "information.";
constexpr const char* SEARCH_INSTRUCTION =
    "You are a specialized research assistant that must use the `google_serper_tool`\n"
    "        for every query. Provide concise summaries using the tool output.";
// The eight spaces after each newline are inside the literals, so they are part of the
// instruction. `GoogleSerperAgent` must match the name given to that sub-agent in coordinator();
// renaming one means renaming the other.
constexpr const char* COORDINATOR_INSTRUCTION =
    "You are a coordinator agent that delegates research tasks to sub-agents but uses\n"
    "        mock_retrieval_tool directly. For research questions, delegate to `GoogleSerperAgent`.\n"
    "        For retrieval queries, use the mock_retrieval_tool directly. Synthesize their responses\n"
    "        and present a clear combined answer.";

// Nothing ties these skills to the agents' tools, so a changed tool needs its entry edited here
// too. The search skill is met through a sub-agent, yet is listed as the coordinator's own.
ornil::a2a::AgentCard reference_card() {
  return common::example_card(
      SERVER_AGENT_NAME, "A server that provides mock retrieval data and mock google search information",
      {common::card_skill("mock_retrieval", "Mock Data Retrieval",
                          "Retrieves mock data and returns references for testing.",
                          {"Retrieve mock data", "Get test information"}, {"retrieval", "mock"}),
       common::card_skill("google_serper", "Mock Google Search", "Provides mock google search information.",
                          {"What is NeoAI?", "Get NeoAI"}, {"google serper"})},
      {"retrieval", "mock", "google serper"});
}

// Each agent has a chat model of its own.
std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  // A fresh settings value on each call, so the temperature set below stays with this one model.
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

// Takes exactly one tool, wrapped below into a one-element list; an empty `agents` makes a leaf
// that has nobody to delegate to. `models` is only read during the call.
std::shared_ptr<agent::LangChainAgent> reference_agent(
    std::string name, std::string instruction, const common::ModelChoice& models, rt::Value tool,
    std::vector<std::shared_ptr<agent::AgentInterface>> agents) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = chat_model(models);
  options.tools = rt::Value::list({std::move(tool)});
  options.agents = std::move(agents);
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

// The sub-agents come first because the coordinator's options need their pointers. Both locals end
// with this function, so the shared pointers passed in the list are what the coordinator receives.
std::shared_ptr<agent::BaseAgent> coordinator(const common::ModelChoice& models) {
  auto time_agent = reference_agent("TimeLookupAgent", TIME_INSTRUCTION, models,
                                    rt::Value(std::make_shared<tools::TimeTool>()), {});
  auto search_agent = reference_agent("GoogleSerperAgent", SEARCH_INSTRUCTION, models,
                                      rt::Value(std::make_shared<tools::MockGoogleSerperTool>()), {});
  return reference_agent(SERVER_AGENT_NAME, COORDINATOR_INSTRUCTION, models,
                         rt::Value(std::make_shared<tools::MockRetrievalTool>()), {time_agent, search_agent});
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the reference A2A server: a coordinator with mock retrieval and two sub-agents."};
  common::ModelChoice models;
  models.add_options(app);
  // The command line is parsed inside this call, so the options had to be added before it, and the
  // lambdas read `models` only when run. They capture it by reference, which holds because main's
  // frame outlives the call. Only the port is set here; the host keeps its default.
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "the coordinator alone published; its sub-agents reached through delegation",
        [&] { models.chat_openai(CHAT_MODEL); },
        {SERVER_AGENT_NAME, reference_card, [&] { return coordinator(models); }}}});
}
