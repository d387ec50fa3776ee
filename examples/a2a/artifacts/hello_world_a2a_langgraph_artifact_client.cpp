// hello_world_a2a_langgraph_artifact_client: asks the artifact server for a table and a picture
// and shows the artifacts that come back, each by its MIME type (a CSV's first 200 characters, a
// picture's size, any other "File data available"); every picture is also written, decoded, under
// --out-dir (default here, made when missing) and named by a "Saved: <path>" line, once: a chunk
// that brings it again shows it without that line. The members:
//
//   hello_world_a2a_langgraph_artifact_client [plain]  send_to_agent: "Result: " and the reply,
//                                                      then "--- N Artifacts Received ---"
//   hello_world_a2a_langgraph_artifact_client streaming astream_to_agent: each chunk's content and,
//                                                      for a successful chunk, its artifacts
//
//   examples/run_offline hello_world_a2a_langgraph_artifact_client streaming
//
// The local agent (ChatOpenAI "gpt-4.1") only carries the A2A calls; its model is never asked
// anything. --url (default http://localhost:8999) names the server. No card there: one line naming
// the address, nothing on standard output, exit 1; an exchange that did not complete: what it gave
// is printed, then exit 1. The table comes as the file it is ("text/csv" and its bytes), so its
// record shows that type and the CSV preview: its header and rows.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/artifacts/artifacts.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/artifacts.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_artifacts;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_artifact_client";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";
constexpr const char* QUERY =
    "Generate a data table with 5 rows and 3 columns showing Name, Age, and City and Create a simple image.";
constexpr const char* STREAMING_QUERY = "Generate me just 1 single image and a table data of 10 rows";
constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can help with various tasks\n"
    "        by delegating to specialized agents.";

std::shared_ptr<agent::LangGraphAgent> client_agent(const common::ModelChoice& models) {
  agent::ReactAgentOptions options;
  options.name = "AssistantAgent";
  options.instruction = INSTRUCTION;
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(models.chat_openai(CHAT_MODEL)));
  options.tools = rt::Value::list({});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

// The record's name and type lines, its file data's line and, for a picture saved now, where.
void print_artifact(const rt::Map& artifact, common::ArtifactFiles& files) {
  std::cout << "Name: " << common::shown_field(artifact, "name") << "\n"
            << "Type: " << common::shown_field(artifact, "mime_type") << "\n";
  common::print_file_data(std::cout, artifact);
  files.print_saved(std::cout, artifact);
}

const rt::Value* artifacts_of(const rt::Map& record) {
  const rt::Value* artifacts = record.find("artifacts");
  return artifacts != nullptr && artifacts->is_list() ? artifacts : nullptr;
}

void send(const std::shared_ptr<agent::LangGraphAgent>& assistant, const std::string& url,
          const std::string& out_dir) {
  common::ArtifactFiles files(out_dir);
  const common::Discovery discovery = common::discover(url);
  const rt::Map reply = assistant->send_to_agent(common::first_card(discovery), QUERY);
  std::cout << "Result: " << rt::Value(reply).repr() << std::endl;
  const rt::Value* artifacts = artifacts_of(reply);
  if (artifacts != nullptr && !artifacts->as_list().empty()) {
    std::cout << "\n--- " << artifacts->as_list().size() << " Artifacts Received ---\n";
    for (const rt::Value& artifact : artifacts->as_list()) {
      print_artifact(artifact.as_map(), files);
      std::cout << "---\n";
    }
    std::cout << "--- End Artifacts ---\n" << std::endl;
  }
  common::require_completed(reply);
}

rt::Awaitable<void> stream(std::shared_ptr<agent::LangGraphAgent> assistant, std::string url,
                           std::string out_dir) {
  common::ArtifactFiles files(out_dir);
  const common::Discovery discovery = common::discover(url);
  auto chunks = assistant->astream_to_agent(common::first_card(discovery), rt::Value(STREAMING_QUERY));
  common::StreamOutcome outcome;
  while (std::optional<rt::Map> chunk = co_await chunks.next()) {
    const std::string content = common::chunk_content(*chunk);
    if (!content.empty()) std::cout << content << "\n";
    const rt::Value* artifacts = artifacts_of(*chunk);
    if (chunk->get("status").str() == "success" && artifacts != nullptr && !artifacts->as_list().empty()) {
      for (const rt::Value& artifact : artifacts->as_list()) {
        std::cout << "\n--- Artifact Received ---\n";
        print_artifact(artifact.as_map(), files);
      }
      std::cout << "--- End Artifact ---\n\n";
    }
    std::cout << std::flush;
    outcome.note(*chunk);
  }
  outcome.require_completed();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Asks the Artifact A2A server for a table and an image and shows the artifacts that come back."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  std::string out_dir = ".";
  common::add_out_dir_option(app, out_dir);
  common::ModelChoice models;
  models.add_options(app);
  const auto chat_key = [&] { models.chat_openai(CHAT_MODEL); };
  return common::run_member(app, argc, argv, PROGRAM,
                            {{"plain", "send_to_agent: the reply, then every artifact of it", chat_key,
                              [&] { send(client_agent(models), url, out_dir); }},
                             {"streaming", "astream_to_agent: each chunk's content, then its artifacts",
                              chat_key, [&] { rt::run(stream(client_agent(models), url, out_dir)); }}});
}
