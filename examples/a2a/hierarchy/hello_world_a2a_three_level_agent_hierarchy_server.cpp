// hello_world_a2a_three_level_agent_hierarchy_server: a three-level tree of LangGraph agents on one
// ChatOpenAI "gpt-4.1", served as the one A2A agent "HierarchicalCoordinator":
//
//   HierarchicalCoordinator
//     ResearchSpecialist: WebSearchWorker, DataAnalysisWorker (table_generator)
//     ContentSpecialist:  WritingWorker, FormattingWorker (image_generator)
//
// Each level hands work down through its delegation tools, and the workers' files (the table, the
// picture) come back up with the answers as artifacts of the task.
//
//   examples/run_offline hello_world_a2a_three_level_agent_hierarchy_server   # scripted model
//
// Loads the nearest ".env" first (variables already set win). --host (default localhost) and
// --port (default 8888) as every example server takes them.
#include <array>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/hierarchy/hierarchy.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/table_generator_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
using namespace ornil_agents::examples::a2a_hierarchy;

namespace {

// Passed to models.chat_openai twice: in main's first callback, which drops the result, and in
// hierarchy(), which builds the model from it. One constant keeps both calls on the same model id.
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";

using Agent = std::shared_ptr<agent::LangGraphAgent>;
using Model = std::shared_ptr<ornil::lc::BaseChatModel>;
// WebSearchWorker, DataAnalysisWorker, WritingWorker, FormattingWorker.
using Workers = std::array<Agent, 4>;
// ResearchSpecialist, ContentSpecialist.
using Specialists = std::array<Agent, 2>;

// The specialists' names in this text must stay the same as the names given in
// create_specialist_agents; nothing ties them together at compile time. The adjacent literals join
// into one string, and only the written \n breaks a line, so a piece that ends without a space or
// \n would run into the next word.
constexpr const char* COORDINATOR_INSTRUCTION =
    "You are a hierarchical coordinator that manages complex multi-step projects. You oversee two specialist "
    "teams:\n"
    "- ResearchSpecialist: Handles research, data analysis, and information gathering\n"
    "- ContentSpecialist: Handles content creation, writing, and visual formatting\n"
    "\n"
    "For each request, analyze what needs to be done and delegate appropriately:\n"
    "- Research tasks → ResearchSpecialist\n"
    "- Content creation tasks → ContentSpecialist\n"
    "- Complex requests may require both specialists\n"
    "\n"
    "Always provide a comprehensive summary of the coordinated work and ensure all deliverables meet the "
    "user's "
    "requirements.";

// Builds a leaf of the tree: it fills options.tools and leaves options.agents as it was. The model
// pointer is copied, not the model, so the agents built with it share one object.
Agent worker(std::string name, std::string instruction, const Model& model, rt::Value tools) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = model;
  options.tools = std::move(tools);
  // The options are moved out here, so any further setting has to come before this line.
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

// Builds an inner node, the counterpart of worker(): it fills options.agents and leaves
// options.tools as it was. Both specialists and the coordinator are made here, so a change reaches
// the upper two levels at once.
Agent lead(std::string name, std::string instruction, const Model& model, std::vector<Agent> agents) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = model;
  // The iterator form of assign converts element by element, so options.agents need not be a
  // vector of Agent itself.
  options.agents.assign(agents.begin(), agents.end());
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

// The order of the returned array is a contract: create_specialist_agents unpacks it by position.
// All four slots have the same type, so swapping two of them would still compile and put a worker
// under the wrong specialist.
Workers create_worker_agents(const Model& model) {
  // Gets an empty tool list, as WritingWorker does: its part of the work is text written by the
  // model.
  Agent web =
      worker("WebSearchWorker",
             "You are a web search specialist. You excel at finding information online. When given a topic, "
             "provide comprehensive research findings with sources and key insights. Format your responses "
             "clearly with bullet points and structured information.",
             model, rt::Value::list({}));
  // The instruction tells the model to use table_generator, so the text and the tool in the list
  // have to change together.
  Agent data =
      worker("DataAnalysisWorker",
             "You are a data analysis expert. You specialize in creating tables, charts, and analyzing "
             "patterns. Use the table_generator tool to create structured data representations. Always "
             "provide insights and interpretations of the data you generate.",
             model, rt::Value::list({rt::Value(std::make_shared<tools::TableGeneratorTool>())}));
  Agent writing =
      worker("WritingWorker",
             "You are a content writing specialist. You excel at creating engaging, well-structured "
             "content. Focus on clarity, readability, and meeting the specific requirements provided. "
             "Always maintain a professional yet engaging tone.",
             model, rt::Value::list({}));
  // As with DataAnalysisWorker, the instruction names its tool, image_generator, and has to follow
  // any change to the list.
  Agent formatting =
      worker("FormattingWorker",
             "You are a formatting and presentation specialist. You excel at creating visual content. "
             "Use the image_generator tool to create visual elements and graphics. Focus on clean, "
             "professional layouts and visual appeal.",
             model, rt::Value::list({rt::Value(std::make_shared<tools::ImageArtifactTool>())}));
  // Must keep the order of the Workers alias: web is slot 0, data 1, writing 2 and formatting 3.
  return {web, data, writing, formatting};
}

// Groups the four workers into two pairs by slot: 0 and 1 go to research, 2 and 3 to content. The
// bindings only refer into the caller's array; the braced lists passed to lead() copy the pointers
// out of it.
Specialists create_specialist_agents(const Model& model, const Workers& workers) {
  const auto& [web, data, writing, formatting] = workers;
  // WebSearchWorker and DataAnalysisWorker are spelled out in the instruction as delegation
  // targets, so renaming either in create_worker_agents means editing this text too.
  Agent research =
      lead("ResearchSpecialist",
           "You are a research coordinator who manages research and data analysis tasks. You delegate web "
           "research to WebSearchWorker and data analysis to DataAnalysisWorker. For research requests, "
           "use WebSearchWorker to gather information. For data analysis or table creation requests, use "
           "DataAnalysisWorker. Synthesize results from your workers into comprehensive research reports.",
           model, {web, data});
  // Same tie as above, here to WritingWorker and FormattingWorker.
  Agent content =
      lead("ContentSpecialist",
           "You are a content creation coordinator who manages writing and formatting tasks. You delegate "
           "writing tasks to WritingWorker and visual/formatting tasks to FormattingWorker. For text "
           "content requests, use WritingWorker to create written material. For visual content or "
           "formatting requests, use FormattingWorker. Ensure all content is cohesive and meets quality "
           "standards.",
           model, {writing, formatting});
  // Research first, then content: create_coordinator_agent unpacks the pair in this order.
  return {research, content};
}

// Takes its name from SERVER_AGENT_NAME, the constant that hierarchy_card and the server entry in
// main also use, so the agent and its published card can't drift apart.
Agent create_coordinator_agent(const Model& model, const Specialists& specialists) {
  const auto& [research, content] = specialists;
  return lead(SERVER_AGENT_NAME, COORDINATOR_INSTRUCTION, model, {research, content});
}

// Describes the whole tree as one agent: the first skill covers the coordination, the other two
// stand for one specialist branch each. The skills are descriptive here; which branch gets a
// request is left to the coordinator's instruction, not to a skill id.
ornil::a2a::AgentCard hierarchy_card() {
  return common::example_card(
      SERVER_AGENT_NAME,
      "A hierarchical coordinator managing 3 levels of specialized agents for complex research and content "
      "tasks.",
      {common::card_skill("hierarchical_coordination", "Hierarchical Task Coordination",
                          "Coordinates complex multi-step projects across 3 levels of specialized agents.",
                          {"Research market trends and create a presentation",
                           "Analyze data and write a comprehensive report",
                           "Create educational content with visuals and data tables"},
                          {"coordination", "hierarchy", "multi-level", "delegation"}),
       common::card_skill(
           "research_management", "Research & Analysis Management",
           "Manages research specialists and data analysis workers for information gathering.",
           {"Research renewable energy trends and create data tables",
            "Analyze market competition and generate insights", "Gather information on AI developments"},
           {"research", "analysis", "data", "information"}),
       common::card_skill(
           "content_management", "Content Creation Management",
           "Manages content specialists and formatting workers for content creation.",
           {"Create engaging blog posts with visual elements", "Develop training materials with graphics",
            "Write reports with professional formatting"},
           {"content", "writing", "formatting", "visual"})},
      {"hierarchical", "coordination", "multi-agent", "complex-tasks"});
}

// Builds from the bottom up, because lead() needs its finished agents when it is called. Only the
// coordinator is returned; the local arrays end with this function, so the lower agents live on
// only through the lists handed to their leads.
std::shared_ptr<agent::BaseAgent> hierarchy(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  // Set before the settings are moved into the model, and shared by all seven agents (4 workers, 2
  // specialists, 1 coordinator). Zero keeps the sampling, and with it the choice of delegate, as
  // repeatable as the model allows.
  settings.hyperparameters.set("temperature", 0);
  // Held through the base class pointer, which is the type the agent builders take. Later changes
  // to settings would not reach the model.
  const Model model = std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
  rt::logging::Logger& logger = common::program_logger(SERVER_PROGRAM);
  logger.info("Creating Level 3 worker agents...");
  const Workers workers = create_worker_agents(model);
  logger.info("Creating Level 2 specialist agents...");
  const Specialists specialists = create_specialist_agents(model, workers);
  logger.info("Creating Level 1 coordinator agent...");
  return create_coordinator_agent(model, specialists);
}

}  // namespace

// The lambdas capture models by reference, which holds because run_a2a_server is called and
// returned from while main's locals are still alive. The model options are added to app before
// that call, which is where argc and argv are handed over.
int main(int argc, char** argv) {
  CLI::App app{"Runs the Three-Level Agent Hierarchy A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  // Only the port is set in the braces; the other fields keep their defaults. SERVER_PORT and
  // SERVER_PROGRAM come from the shared header, so changing them there keeps the pair in step.
  return common::run_a2a_server(app, argc, argv, SERVER_PROGRAM, {.port = SERVER_PORT},
                                {{"plain",
                                  "Runs the Three-Level Agent Hierarchy A2A server.",
                                  [&] {
                                    // Has to come before the chat_openai call below, so that
                                    // settings taken from the environment can also come from the
                                    // ".env" file.
                                    ornil_agents::utils::load_local_env(false);
                                    // The returned settings are dropped, and hierarchy() asks for
                                    // them again. If they can't be made, the error surfaces in
                                    // this callback and not midway through building the tree.
                                    models.chat_openai(CHAT_MODEL);
                                  },
                                  {SERVER_AGENT_NAME,
                                   hierarchy_card,
                                   [&] { return hierarchy(models); },
                                   {"A2A application configured. Starting Uvicorn server...",
                                    "Hierarchy: 1 Coordinator → 2 Specialists → 4 Workers"}}}});
}
