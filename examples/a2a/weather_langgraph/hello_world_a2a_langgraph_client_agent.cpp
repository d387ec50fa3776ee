// hello_world_a2a_langgraph_client_agent: register and run. The client agent discovers the weather
// server, registers its card as a tool and answers the question itself, asking the remote agent
// through that tool; the members:
//
//   hello_world_a2a_langgraph_client_agent [plain]     a LangGraphAgent on ChatOpenAI "gpt-4.1"; logs
//                                                      "Processing Query: ..." and "Assistant Agent
//                                                      Response: <answer>"
//   hello_world_a2a_langgraph_client_agent lm_invoker  a LangChainAgent on "openai/gpt-4.1"; prints the
//                                                      answer alone
//
//   examples/run_offline hello_world_a2a_langgraph_client_agent lm_invoker
//
// --url (default http://localhost:8001) names the server. With no server the agent answers
// alone, without the remote tool, and the program ends as usual.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather_langgraph/weather_langgraph.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_langgraph;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_client_agent";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";  // ChatOpenAI "gpt-4.1", and the invoker's id

void run_with_chat_model(const common::ModelChoice& models, const std::string& url) {
  agent::ReactAgentOptions options;
  options.name = "AssistantAgent";
  options.instruction = CLIENT_INSTRUCTION;
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(models.chat_openai(CHAT_MODEL)));
  options.tools = rt::Value::list({});
  auto assistant = agent::make_agent<agent::LangGraphAgent>(std::move(options));

  auto& logger = common::program_logger(PROGRAM);
  assistant->register_a2a_agents(common::discover(url));
  logger.info(std::string("Processing Query: ") + QUERY);
  const rt::Map result = assistant->run(QUERY);
  logger.info("Assistant Agent Response: " + result.get("output").str());
}

void run_with_model_id(const common::ModelChoice& models, const std::string& url) {
  common::InvokerModel model = models.invoker(CHAT_MODEL);
  agent::ReactAgentOptions options;
  options.name = "AssistantAgentLangChain";
  options.instruction = CLIENT_INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  auto assistant_agent = agent::make_agent<agent::LangChainAgent>(std::move(options));

  assistant_agent->register_a2a_agents(common::discover(url));
  const rt::Map response = assistant_agent->run(QUERY);
  std::cout << response.get("output").str() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Registers the LangGraph weather A2A server as a tool and runs the weather question."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "register_a2a_agents and run, a chat model: the answer logged",
        [&] { models.chat_openai(CHAT_MODEL); }, [&] { run_with_chat_model(models, url); }},
       {"lm_invoker", "register_a2a_agents and run, a model id: the answer printed",
        [&] { models.require_keys({CHAT_MODEL}); }, [&] { run_with_model_id(models, url); }}});
}
