// hello_world_tool_output_client: streams "Generate sales data for 1000 months and create a bar
// chart from it" to the tool-output storage server, whose generator's data set reaches its chart
// tool as a stored output; prints every record's content as it comes (contents run together) and
// after a record with metadata a blank-line-framed "Metadata: {...}" block. Every chart picture
// received is written, decoded, under --out-dir (default here), each once, with a "Saved: <path>"
// line after its record.
//
//   examples/run_offline hello_world_tool_output_client
//
// Loads the nearest ".env" first (variables already set win). --url (default
// http://localhost:8885) names the server. The local agent only carries the A2A calls: its model is
// never asked anything. No card there: one line naming the address, nothing on standard output,
// exit 1; a stream that fails or ends before its task completed: everything is printed as it came,
// then exit 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/tool_output/tool_output.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/artifacts.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/async/run.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_tool_output;

namespace {

constexpr const char* PROGRAM = "hello_world_tool_output_client";
constexpr const char* CLIENT_MODEL = "openai/gpt-4o-mini";
constexpr const char* QUERY = "Generate sales data for 1000 months and create a bar chart from it";

std::shared_ptr<agent::LangGraphReactAgent> client_agent(const common::ModelChoice& models) {
  common::InvokerModel model = models.invoker(CLIENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = "Client";
  options.instruction = "You request data visualization services.";
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  return agent::make_agent<agent::LangGraphReactAgent>(std::move(options));
}

// A successful record's pictures written once each, each with its "Saved: <path>" line.
void save_pictures(const rt::Map& record, common::ArtifactFiles& files) {
  const rt::Value* artifacts = record.find("artifacts");
  if (record.get("status").str() != "success" || artifacts == nullptr || !artifacts->is_list()) return;
  for (const rt::Value& artifact : artifacts->as_list())
    if (artifact.is_map()) files.print_saved(std::cout, artifact.as_map());
}

rt::Awaitable<void> stream(std::shared_ptr<agent::LangGraphReactAgent> client, std::string url,
                           std::string out_dir) {
  common::ArtifactFiles files(out_dir);
  const common::Discovery discovery = common::discover(url);
  auto records = client->astream_to_agent(common::first_card(discovery), rt::Value(QUERY));
  common::StreamOutcome outcome;
  while (std::optional<rt::Map> record = co_await records.next()) {
    const std::string content = common::chunk_content(*record);
    if (!content.empty()) std::cout << content << std::flush;
    const rt::Value* metadata = record->find("metadata");
    if (metadata != nullptr && metadata->truthy())
      std::cout << "\nMetadata: " << metadata->repr() << "\n\n" << std::flush;
    save_pictures(*record, files);
    outcome.note(*record);
  }
  std::cout << "\n" << std::endl;
  outcome.require_completed();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Streams a data-and-chart request to the Data Visualization A2A server, printing every record."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  std::string out_dir = ".";
  common::add_out_dir_option(app, out_dir);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(app, argc, argv, PROGRAM,
                            {{"plain", "astream_to_agent: the contents run together, each metadata block",
                              [&] {
                                ornil_agents::utils::load_local_env(false);
                                models.require_keys({CLIENT_MODEL});
                              },
                              [&] { rt::run(stream(client_agent(models), url, out_dir)); }}});
}
