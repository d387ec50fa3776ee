// hello_world_a2a_langchain_reference_client_streaming: the reference server's client. It prints
// what the server's card says, streams one query that calls for retrieval and web search, and
// prints every update whole between separator lines: content, task state, flags and the metadata,
// with the references the server's tools attached.
//
//   examples/run_offline hello_world_a2a_langchain_reference_client_streaming
//
// Each update as indented JSON with sorted keys. --url (default http://localhost:8455) names the
// server. No card there: the one hint line, exit 1; a stream that fails or ends before the task
// completed: its updates printed, then exit 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/reference/reference.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_reference;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langchain_reference_client_streaming";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";
constexpr const char* QUERY =
    "Search for information about NeoAI and retrieve some mock data about artificial intelligence";
constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can delegate tasks to specialized agents.\n"
    "        You can ask the mock retrieval server for mock data or mock Google search results.";
const std::string SEPARATOR(50, '-');

rt::Awaitable<void> stream_updates(std::shared_ptr<agent::LangChainAgent> assistant, std::string url) {
  const common::Discovery discovery = common::discover(url);
  if (discovery.cards.empty()) {
    std::cout << "No agents discovered. Make sure the reference server is running on " << url << std::endl;
    common::raise_no_card(discovery);
  }
  const ornil::a2a::AgentCard& card = discovery.cards.front();
  rt::List skill_names;
  for (const ornil::a2a::AgentSkill& skill : card.skills) skill_names.push_back(rt::Value(skill.name));
  std::cout << "Discovered agent: " << rt::terminal_line(card.name) << "\n"
            << "Description: " << rt::terminal_block(card.description) << "\n"
            << "Skills: " << rt::Value(std::move(skill_names)).repr() << "\n";
  const std::string rule(60, '=');
  std::cout << "\n" << rule << "\nQuery: " << QUERY << "\n" << rule << std::endl;

  auto updates = assistant->astream_to_agent(card, rt::Value(QUERY));
  common::StreamOutcome outcome;
  while (std::optional<rt::Map> update = co_await updates.next()) {
    std::cout << SEPARATOR << "\n" << common::pretty_chunk(*update) << "\n" << SEPARATOR << std::endl;
    outcome.note(*update);
  }
  outcome.require_completed();
}

std::shared_ptr<agent::LangChainAgent> client_agent(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  agent::ReactAgentOptions options;
  options.name = "ReferenceClientAgent";
  options.instruction = INSTRUCTION;
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings)));
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Streams a query to the reference A2A server, printing every update whole with its references."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(app, argc, argv, PROGRAM,
                            {{"plain", "astream_to_agent: every update whole, the references in its metadata",
                              [&] { models.chat_openai(CHAT_MODEL); },
                              [&] { rt::run(stream_updates(client_agent(models), url)); }}});
}
