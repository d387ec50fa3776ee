// hello_world_a2a_three_level_agent_hierarchy_client: prints the picture of the three-level agent
// tree, discovers its coordinator and sends it four tasks one after another (blocking sends, each a
// task of its own), printing each answer and every artifact it brings: a CSV's first three lines,
// a picture's size and format (the picture also written, decoded, under --out-dir with a "Saved:
// <path>" line), any other file's base64 length.
//
//   examples/run_offline hello_world_a2a_three_level_agent_hierarchy_client
//
// Loads the nearest ".env" first (variables already set win). --url (default
// http://localhost:8888) names the server. The local agent only carries the A2A calls: its model
// is never asked anything. No card there: the "No agents found" lines, then one line naming the
// address, exit 1; an error while talking to the coordinator: "Error connecting to coordinator:
// ..." and the hint, exit 1; a task whose exchange did not complete: every test is printed, then
// exit 1. The table comes as the file it is ("text/csv" and its bytes), so it shows as "CSV
// Content" with its header and first rows.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/hierarchy/hierarchy.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/artifacts.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_hierarchy;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_three_level_agent_hierarchy_client";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";
constexpr std::size_t MAX_PREVIEW_LINES = 3;

struct Test {
  const char* title;
  const char* query;
  const char* name;
};
constexpr Test TESTS[] = {
    {"--- Test 1: Research Task (Research Specialist → Data Analysis Worker) ---",
     "Research the current trends in renewable energy and create a data table showing the top 5 technologies "
     "with their growth rates and market share.",
     "Research Task"},
    {"--- Test 2: Content Creation Task (Content Specialist → Writing + Formatting Workers) ---",
     "Create an engaging blog post about the benefits of remote work, and include a professional header "
     "image "
     "with the title 'Future of Work'.",
     "Content Creation Task"},
    {"--- Test 3: Complex Multi-Level Task (Both Specialists + All Workers) ---",
     "Research the impact of AI on healthcare, analyze the data to create a table showing AI applications "
     "and "
     "their adoption rates, then write a comprehensive report and create visual elements including charts "
     "and "
     "professional graphics.",
     "Complex Multi-Level Task"},
    {"--- Test 4: Multi-Artifact Generation (Testing All Workers) ---",
     "Create a complete analysis package: research cloud computing trends, generate data tables with market "
     "statistics, write executive summary, and create professional presentation graphics including charts "
     "and "
     "title slides.",
     "Multi-Artifact Generation"},
};

void print_hierarchy_info() {
  std::cout << "=== Agent Hierarchy Structure ===\n"
               "Level 1: HierarchicalCoordinator\n"
               "├── Level 2: ResearchSpecialist\n"
               "│   ├── Level 3: WebSearchWorker\n"
               "│   └── Level 3: DataAnalysisWorker (with table_generator)\n"
               "└── Level 2: ContentSpecialist\n"
               "    ├── Level 3: WritingWorker\n"
               "    └── Level 3: FormattingWorker (with image_generator)\n"
               "\n"
               "Task Flow:\n"
               "Client → Coordinator → Specialist → Worker → Results\n"
            << std::string(50, '=') << "\n"
            << std::endl;
}

std::shared_ptr<agent::LangGraphAgent> client_agent(const common::ModelChoice& models) {
  agent::ReactAgentOptions options;
  options.name = "HierarchyTestClient";
  options.instruction = "You are a test client that communicates with hierarchical agent systems via A2A.";
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(models.chat_openai(CHAT_MODEL)));
  options.tools = rt::Value::list({});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

void handle_artifacts(const rt::Map& reply, const std::string& test_name, common::ArtifactFiles& files) {
  const rt::Value* artifacts = reply.find("artifacts");
  if (artifacts == nullptr || !artifacts->is_list() || artifacts->as_list().empty()) {
    std::cout << "No artifacts generated for " << test_name << "\n";
    return;
  }
  std::cout << "\n--- " << artifacts->as_list().size() << " Artifacts Generated by " << test_name << " ---\n";
  int number = 0;
  for (const rt::Value& item : artifacts->as_list()) {
    const rt::Map& artifact = item.as_map();
    std::cout << "Artifact " << ++number << ":\n"
              << "  Name: " << common::shown_field(artifact, "name") << "\n"
              << "  Type: " << common::shown_field(artifact, "mime_type") << "\n"
              << "  Description: " << common::shown_field(artifact, "description", "No description") << "\n";
    common::print_file_preview(std::cout, artifact, MAX_PREVIEW_LINES);
    files.print_saved(std::cout, artifact);
    std::cout << "\n";
  }
  std::cout << "--- End Artifacts ---\n";
}

// The four tests; gives how many exchanges did not complete, none when no card was found (what
// discovery found is left in `discovery`).
std::optional<int> run_tests(const std::shared_ptr<agent::LangGraphAgent>& client, const std::string& url,
                             common::ArtifactFiles& files, common::Discovery& discovery) {
  std::cout << "Discovering hierarchical coordinator..." << std::endl;
  discovery = common::discover(url);
  const std::vector<ornil::a2a::AgentCard>& cards = discovery.cards;
  if (cards.empty()) {
    std::cout << "No agents found. Make sure the server is running on " << url
              << "\nStart server with: examples/run_offline " << SERVER_PROGRAM << std::endl;
    return std::nullopt;
  }
  const ornil::a2a::AgentCard& card = cards.front();
  std::cout << "Found coordinator: " << rt::terminal_line(card.name)
            << "\nDescription: " << rt::terminal_block(card.description) << "\nSkills: " << card.skills.size()
            << " available\n"
            << std::endl;
  int failed = 0;
  for (const Test& test : TESTS) {
    std::cout << test.title << "\nQuery: " << test.query << "\n" << std::endl;
    const rt::Map reply = client->send_to_agent(card, test.query);
    const rt::Value* content = reply.find("content");
    std::cout << "Response: " << (content != nullptr ? rt::terminal_block(content->str()) : "No content")
              << "\n";
    handle_artifacts(reply, test.name, files);
    std::cout << "\n" << std::string(80, '=') << "\n" << std::endl;
    try {
      common::require_completed(reply);
    } catch (const rt::RuntimeError&) {
      ++failed;
    }
  }
  return failed;
}

void amain(const common::ModelChoice& models, const std::string& url, common::ArtifactFiles& files) {
  const auto client = client_agent(models);
  std::cout << "=== Three-Level Agent Hierarchy Client ===\n" << std::endl;
  common::Discovery discovery;
  std::optional<int> failed;
  std::optional<std::string> error;
  try {
    failed = run_tests(client, url, files, discovery);
  } catch (...) {
    error = rt::terminal_block(rt::error_text(rt::current_ordinary_error()));
  }
  if (error) {
    std::cout << "Error connecting to coordinator: " << *error
              << "\nMake sure the server is running: examples/run_offline " << SERVER_PROGRAM << std::endl;
    throw rt::RuntimeError(*error);
  }
  if (!failed) common::raise_no_card(discovery);  // its one line naming the address and why
  if (*failed > 0) throw rt::RuntimeError(std::to_string(*failed) + " of the four tasks did not complete");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Sends four tasks to the three-level agent hierarchy A2A server and shows the files they bring."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  std::string out_dir = ".";
  common::add_out_dir_option(app, out_dir);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(app, argc, argv, PROGRAM,
                            {{"plain", "the banner, then four blocking sends, each answer with its artifacts",
                              [&] {
                                ornil_agents::utils::load_local_env(false);
                                models.chat_openai(CHAT_MODEL);
                              },
                              [&] {
                                common::ArtifactFiles files(out_dir);
                                print_hierarchy_info();
                                amain(models, url, files);
                              }}});
}
