// hello_world_a2a_langgraph_artifact_server: "ArtifactAgent", a LangGraphAgent on the model id
// "openai/gpt-4.1" whose tools table_generator and image_generator hand their results to the
// caller as files: the table as a CSV, the picture as a PNG, each an artifact of the task.
//
//   examples/run_offline hello_world_a2a_langgraph_artifact_server   # on the scripted model server
//
// --host (default localhost) and --port (default 8999) as every example server takes them; the
// model needs OPENAI_API_KEY (--model MODEL or $DEMO_MODEL for another). No token streaming.
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/artifacts/artifacts.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/table_generator_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
using namespace ornil_agents::examples::a2a_artifacts;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_artifact_server";
constexpr const char* AGENT_MODEL = "openai/gpt-4.1";

constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can generate data tables and images. When users ask for data tables, "
    "use the table_generator tool to create both a preview and a downloadable CSV file. When users ask for "
    "images, use the image_generator tool to create visual content. Always provide clear descriptions of "
    "what "
    "you're generating.Format your responses clearly and professionally.";

ornil::a2a::AgentCard artifact_card() {
  return common::example_card(
      SERVER_AGENT_NAME, "An agent that can generate data tables and images as downloadable artifacts.",
      {common::card_skill(
           "table_generation", "Table Generation",
           "Generates data tables and provides them as downloadable CSV files.",
           {"Generate a data table with 5 rows and 3 columns", "Create a table with customer data"},
           {"table", "data", "csv"}),
       common::card_skill("image_generation", "Image Generation",
                          "Creates simple images and provides them as downloadable PNG files.",
                          {"Create an image", "Generate a simple graphic"}, {"image", "graphics", "png"})},
      {"artifacts", "files", "generation"});
}

std::shared_ptr<agent::BaseAgent> artifact_agent(const common::ModelChoice& models) {
  common::InvokerModel model = models.invoker(AGENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction = INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  options.tools = rt::Value::list({rt::Value(std::make_shared<tools::TableGeneratorTool>()),
                                   rt::Value(std::make_shared<tools::ImageArtifactTool>())});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Artifact A2A server: data tables as CSV files and pictures as PNG files."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the Artifact A2A server.",
        [&] { models.require_keys({AGENT_MODEL}); },
        {SERVER_AGENT_NAME, artifact_card, [&] { return artifact_agent(models); }}}});
}
