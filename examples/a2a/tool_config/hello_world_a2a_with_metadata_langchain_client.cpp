// hello_world_a2a_with_metadata_langchain_client: streams "Convert 100 USD to EUR" to the currency
// server twice, first as it is (the server's default tenant, premium_corp, converts) and then with
// request metadata whose "tool_configs" switch the currency tool to standard_business for that
// request alone; every streamed content is printed, and every metadata as "Metadata: " and its
// literal form, so the two rates can be compared.
//
//   examples/run_offline hello_world_a2a_with_metadata_langchain_client
//
// --url (default http://localhost:8885) names the server; --override-auth-key the second request's
// key (default the example key of standard_business). The local agent only carries the A2A calls:
// its model is never asked anything. No card there: one line naming the address, nothing on
// standard output, exit 1. A stream that fails or ends before its task completed: everything is
// printed as it came, then exit 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/tool_config/tool_config.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_tool_config;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_with_metadata_langchain_client";

std::shared_ptr<agent::LangGraphReactAgent> client_agent(const common::ModelChoice& models) {
  common::InvokerModel model = models.invoker(AGENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = "Client";
  options.instruction = "You request currency services.";
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  return agent::make_agent<agent::LangGraphReactAgent>(std::move(options));
}

// Prints every chunk's content and metadata as they come; gives how the stream ended.
rt::Awaitable<common::StreamOutcome> print_stream(rt::AsyncStream<rt::Map> chunks) {
  common::StreamOutcome outcome;
  while (std::optional<rt::Map> chunk = co_await chunks.next()) {
    const rt::Value* content = chunk->find("content");
    if (content != nullptr && content->truthy()) std::cout << rt::terminal_block(content->str()) << std::endl;
    const rt::Value* metadata = chunk->find("metadata");
    if (metadata != nullptr && metadata->truthy())
      std::cout << "Metadata: " << metadata->repr() << "\n" << std::endl;
    outcome.note(*chunk);
  }
  co_return outcome;
}

// The second request's keyword arguments: metadata whose "tool_configs" switch the currency tool
// to standard_business.
rt::Map override_kwargs(const std::string& auth_key) {
  rt::Value fields = rt::Value::map({{"tenant_id", OVERRIDE_TENANT}, {"auth_key", auth_key}});
  rt::Value configs = rt::Value::map({{CURRENCY_TOOL, std::move(fields)}});
  return rt::Map{{"metadata", rt::Value::map({{"tool_configs", std::move(configs)}})}};
}

rt::Awaitable<void> demo(std::shared_ptr<agent::LangGraphReactAgent> client, std::string url,
                         std::string override_key) {
  const common::Discovery discovery = common::discover(url);
  const ornil::a2a::AgentCard& card = common::first_card(discovery);
  std::cout << "🚀 RunnableConfig Demo: Agent Defaults vs Runtime Overrides\n" << std::string(60, '=') << "\n";
  std::cout << "📊 Test 1: Agent Defaults\nQuery: " << QUERY << "\n";
  const common::StreamOutcome defaults =
      co_await print_stream(client->astream_to_agent(card, rt::Value(QUERY)));
  std::cout << "\n\n📊 Test 2: Runtime Override\nQuery: " << QUERY
            << "\nMetadata: Overriding to standard_business tenant\n";
  const common::StreamOutcome overridden =
      co_await print_stream(client->astream_to_agent(card, rt::Value(QUERY), override_kwargs(override_key)));
  std::cout << "\n\n✅ Demo completed! Notice different rates between premium_corp and standard_business."
            << std::endl;
  defaults.require_completed();
  overridden.require_completed();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Streams a currency conversion to the currency exchange A2A server with the agent's default tool "
      "configuration, then with a request's own."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  std::string override_key = OVERRIDE_AUTH_KEY;
  app.add_option("--override-auth-key", override_key, "The second request's key for standard_business.");
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "astream_to_agent without, then with, tool_configs metadata: every content and metadata",
        [&] { models.require_keys({AGENT_MODEL}); },
        [&] { rt::run(demo(client_agent(models), url, override_key)); }}});
}
