// hello_world_langgraph_tarvo: a LangGraph agent with tools of the connector platform answers one
// query, printed whole; the members:
//
//   hello_world_langgraph_tarvo [plain]   github_prs_details: the pull requests 1000 and 1500 of a repository
//   hello_world_langgraph_tarvo twitter   the tools the platform generates for its Twitter app: three tweets
//
//   examples/run_offline hello_world_langgraph_tarvo       # the scripted model and the platform stand-in
//
// The platform is TARVO_API_BASE_URL with the key TARVO_API_KEY. plain names the repository in
// its query (--repository NAME, a repository of the organisation github_prs_details assumes for a
// name without "/"; "owner/name" for another) and fails before any line without the two settings;
// twitter answers without tools then. When the platform does not answer, the pull-request tool
// tells the model "TARVO Connector is unavailable." and the run completes. The chat model is
// ChatOpenAI "gpt-4.1" at temperature 0 (OPENAI_API_KEY; --model MODEL or $DEMO_MODEL for another
// OpenAI model).
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/pr_details_tarvo_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/tools/tarvo_tools.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;

namespace {

constexpr const char* PROGRAM = "hello_world_langgraph_tarvo";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";  // ChatOpenAI "gpt-4.1"
// The repository the pull-request query names unless --repository says otherwise: one of the
// organisation github_prs_details assumes for a name without "/" (the platform stand-in has it).
constexpr const char* DEFAULT_REPOSITORY = "example-repo";

std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

std::shared_ptr<agent::LangGraphAgent> connector_agent(std::string name, std::string instruction,
                                                       std::shared_ptr<ornil::lc::BaseChatModel> model,
                                                       rt::Value tools) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.tools = std::move(tools);
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

}  // namespace

namespace ornil_agents::examples::hello_world_langgraph_tarvo {

rt::Awaitable<void> langgraph_example_tarvo(std::shared_ptr<ornil::lc::BaseChatModel> model,
                                            std::string repository) {
  // Its connector client comes from the two platform settings: without them, no line is printed.
  auto pull_requests = std::make_shared<tools::GitHubPRDetailsTool>();
  auto pr_agent = connector_agent("GitHubPRDetailsAgent",
                                  "You are a helpful assistant for retrieving PR data based on PR numbers",
                                  std::move(model), rt::Value::list({rt::Value(std::move(pull_requests))}));
  const std::string query = "Get me PR data for PR numbers 1000 and 1500 in the repository " + repository;

  std::cout << "--- Agent: " << pr_agent->name << " ---\n";
  std::cout << "Query: " << query << "\n";
  std::cout << "\nRunning arun...\n";
  rt::Map no_options;
  const rt::Map result = co_await pr_agent->arun(query, std::move(no_options));
  std::cout << "[arun] Final Response: " << rt::terminal_text(result.get("output").str()) << "\n";
  std::cout << "--- End of LangGraph TARVO Example ---\n";
}

}  // namespace ornil_agents::examples::hello_world_langgraph_tarvo

namespace ornil_agents::examples::hello_world_langgraph_tarvo_twitter {

rt::Awaitable<void> langgraph_tarvo_example(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  // The first look-up asks the platform for its apps and the Twitter app's tools: off the loop.
  auto twitter_tools = [] { return ornil_agents::tools::TARVO_AUTOMATED_TOOLS["twitter"]; };
  rt::Value tools = co_await rt::to_thread(twitter_tools);
  auto twitter_agent =
      connector_agent("TARVOConnectorTwitterAgent",
                      "You are a helpful assistant that use TARVO connector to connect with Twitter API.",
                      std::move(model), std::move(tools));
  const std::string query = "Get 3 tweets about the latest Air India Incident";

  std::cout << "--- Agent: TARVOConnectorTwitterAgent ---\n";
  std::cout << "Query: " << query << "\n";
  std::cout << "\nRunning arun...\n";
  rt::Map kwargs{{"configurable", rt::Value::map({{"thread_id", "lgraph_arith_example_arun"}})}};
  const rt::Map result = co_await twitter_agent->arun(query, std::move(kwargs));
  std::cout << "[arun] Final Response: " << rt::terminal_text(result.get("output").str()) << "\n";
  std::cout << "--- End of LangGraph Example ---\n";
}

}  // namespace ornil_agents::examples::hello_world_langgraph_tarvo_twitter

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A LangGraph agent with tools of the connector platform: pull requests or tweets"};
  common::ModelChoice models;
  models.add_options(app);
  std::string repository = DEFAULT_REPOSITORY;
  app.add_option("--repository", repository,
                 "the repository the pull-request query names (plain): a name of the tool's default "
                 "organisation, or owner/name")
      ->capture_default_str();
  // A chat model takes an OpenAI id and its key: both checked before anything runs.
  const auto chat_checks = [&] { models.chat_openai(CHAT_MODEL); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "github_prs_details: the pull requests 1000 and 1500 of --repository, the answer whole",
        chat_checks,
        [&] {
          rt::run(
              examples::hello_world_langgraph_tarvo::langgraph_example_tarvo(chat_model(models), repository));
        }},
       {"twitter", "the platform's generated Twitter tools: three tweets, the answer whole", chat_checks,
        [&] {
          rt::run(examples::hello_world_langgraph_tarvo_twitter::langgraph_tarvo_example(chat_model(models)));
        }}});
}
