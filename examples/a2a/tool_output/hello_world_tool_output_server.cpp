// hello_world_tool_output_server: "DataVisualizationAgent", a LangGraphReactAgent whose
// data_generator stores every data set it makes as a tool output (under the task and the tool
// call), so the model hands the set to data_visualizer as "$tool_output.<call id>" instead of
// copying it; the chart comes back as a PNG artifact.
//
//   examples/run_offline hello_world_tool_output_server                        # outputs in memory
//   TOOL_OUTPUT_STORAGE_TYPE=object_storage examples/run_offline hello_world_tool_output_client
//
// The outputs are kept in memory unless TOOL_OUTPUT_STORAGE_TYPE is "object_storage": then in the
// S3-compatible store of OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD and
// OBJECT_STORAGE_BUCKET (OBJECT_STORAGE_SECURE optional), as the objects
// "test_prefix/<task id>:<call id>", the bucket created when missing; the objects stay there when
// the server stops. Loads the nearest ".env" first (variables already set win). --host (default
// localhost) and --port (default 8885) as every example server takes them. A store that is not
// fully configured, or a bucket that cannot be made: one line, exit 2.
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/tool_output/tool_output.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/data_generator_tool.hpp"
#include "examples/tools/data_visualization_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/storage/clients/minio_client.hpp"
#include "ornil_agents/storage/config.hpp"
#include "ornil_agents/storage/providers/object_storage.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
namespace storage = ornil_agents::storage;
namespace lgu = ornil_agents::utils::langgraph;
using namespace ornil_agents::examples::a2a_tool_output;

namespace {

constexpr const char* PROGRAM = "hello_world_tool_output_server";
constexpr const char* AGENT_MODEL = "openai/gpt-4.1";

constexpr const char* INSTRUCTION =
    "You are a data visualization agent that can generate and visualize data.\n\n"
    "You have access to these tools:\n"
    "1. data_generator: Creates sample datasets (sales, scores, growth data)\n"
    "2. data_visualizer: Creates charts from data, supporting tool output references\n\n"
    "Always be explicit about what data you're generating and visualizing.";

ornil::a2a::AgentCard data_card() {
  return common::example_card(
      SERVER_AGENT_NAME, "Agent that generates and visualizes data with tool output references",
      {common::card_skill(
           "data_generation", "Data Generation", "Generate sample datasets (sales, scores, growth)",
           {"Generate sales data with 5 points", "Create test scores for 3 students"}, {"data"}),
       common::card_skill("data_visualization", "Data Visualization",
                          "Create charts from data (supports tool output references)",
                          {"Create a bar chart from the sales data", "Visualize test scores as a line chart"},
                          {"visualization"})},
      {"data", "visualization"});
}

// The manager's configuration: the default limits, and the object store's provider when
// TOOL_OUTPUT_STORAGE_TYPE asks for it (none: the manager keeps the outputs in memory).
lgu::ToolOutputConfig output_config() {
  lgu::ToolOutputConfig config;
  if (storage::StorageConfig::from_env().storage_type == storage::StorageType::OBJECT_STORAGE) {
    auto client =
        std::make_shared<storage::clients::MinioObjectStorage>(storage::clients::MinioConfig::from_env());
    config.storage_provider =
        std::make_shared<storage::providers::ObjectStorageProvider>(client, OBJECT_PREFIX);
  }
  return config;
}

std::shared_ptr<agent::BaseAgent> data_agent(const common::ModelChoice& models) {
  auto manager = std::make_shared<lgu::ToolOutputManager>(output_config());
  common::InvokerModel model = models.invoker(AGENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction = INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  options.tools = rt::Value::list({rt::Value(std::make_shared<tools::DataGeneratorTool>()),
                                   rt::Value(std::make_shared<tools::DataVisualizerTool>())});
  options.tool_output_manager = std::move(manager);
  return agent::make_agent<agent::LangGraphReactAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Run the Data Visualization A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(app, argc, argv, PROGRAM, {.port = SERVER_PORT},
                                {{"plain",
                                  "Run the Data Visualization A2A server.",
                                  [&] {
                                    ornil_agents::utils::load_local_env(false);
                                    models.require_keys({AGENT_MODEL});
                                  },
                                  {SERVER_AGENT_NAME, data_card, [&] { return data_agent(models); }}}});
}
