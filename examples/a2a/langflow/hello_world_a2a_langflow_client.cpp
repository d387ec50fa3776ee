// hello_world_a2a_langflow_client: the Langflow server's client. It lists what it discovered,
// streams one story prompt through the first agent and prints the streamed text as it arrives,
// with progress lines marked by pictographs.
//
//   examples/run_offline hello_world_a2a_langflow_client
//
// A chunk's text alone when its status is "success", else after its status in brackets; a
// completion line for each final chunk. Loads the nearest ".env" first (variables already set
// win): its LangflowAgent needs LANGFLOW_API_KEY although it never calls Langflow. --url (default
// http://localhost:8787) names the server. No card there: the hint lines, exit 1; a stream that
// fails or ends before the task completed: its lines, then exit 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/langflow/langflow.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/program.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_langflow;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langflow_client";
constexpr const char* QUERY = "Tell me a short story about a robot learning to paint";

// RuntimeError unless the task completed, saying how it ended.
rt::Awaitable<void> stream_story(std::shared_ptr<agent::LangflowAgent> client, ornil::a2a::AgentCard card) {
  std::size_t chunks = 0;
  common::StreamOutcome outcome;
  std::optional<std::string> error;
  try {
    auto stream = client->astream_to_agent(std::move(card), rt::Value(QUERY));
    while (std::optional<rt::Map> chunk = co_await stream.next()) {
      ++chunks;
      outcome.note(*chunk);
      const std::string content = common::chunk_content(*chunk);
      const rt::Value* status = chunk->find("status");
      const std::string state = status != nullptr ? status->str() : "unknown";
      if (!content.empty()) {
        if (state == "success") {
          std::cout << content << std::endl;
        } else {
          std::cout << "\n[" << state << "] " << content << std::endl;
        }
      }
      if (chunk->get("final", false).truthy())
        std::cout << "\n\n✅ Stream completed! (" << chunks << " chunks received)" << std::endl;
    }
  } catch (...) {
    error = rt::error_text(rt::current_ordinary_error());
    common::program_logger(PROGRAM).error("❌ Streaming error: " + rt::terminal_block(*error));
    std::cout << "Error during A2A streaming: " << rt::terminal_block(*error) << std::endl;
  }
  if (error) throw rt::RuntimeError("the exchange failed: " + *error);
  outcome.require_completed();
}

void story(const std::shared_ptr<agent::LangflowAgent>& client, const std::string& url) {
  std::cout << "🔍 Discovering A2A agents..." << std::endl;
  const common::Discovery discovery = common::discover(url);
  const std::vector<ornil::a2a::AgentCard>& cards = discovery.cards;
  if (cards.empty()) {
    common::program_logger(PROGRAM).error("❌ No agents discovered!");
    std::cout << "💡 Make sure the A2A server is running:\n"
              << "   examples/run_offline hello_world_a2a_langflow_server" << std::endl;
    common::raise_no_card(discovery);
  }
  std::cout << "✅ Discovered " << cards.size() << " agent(s):\n";
  for (std::size_t i = 0; i < cards.size(); ++i)
    std::cout << "  " << i + 1 << ". " << rt::terminal_line(cards[i].name) << " - "
              << rt::terminal_block(cards[i].description) << "\n";
  std::cout << "\n📡 Streaming Query: " << QUERY << "\n"
            << "🎯 Response (streaming):\n"
            << std::string(50, '-') << std::endl;
  rt::run(stream_story(client, cards.front()));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Streams a story prompt through the Langflow A2A server, printing the text as it comes."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  std::shared_ptr<agent::LangflowAgent> client;
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "astream_to_agent: the streamed text, by status, and a completion line",
        [&] {
          // The key may come from ".env"; the agent needs it although it never
          // calls Langflow.
          ornil_agents::utils::load_local_env(false);
          agent::LangflowAgentOptions options;
          options.name = "LangflowA2AClient";
          options.flow_id = "dummy-flow-id";
          options.description = "Client agent for A2A streaming testing";
          client = std::make_shared<agent::LangflowAgent>(std::move(options));
        },
        [&] { story(client, url); }}});
}
