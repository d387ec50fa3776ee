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
#include <string>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather_langgraph/client_agents.hpp"
#include "examples/a2a/weather_langgraph/weather_langgraph.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_langgraph;
using ornil_agents::examples::a2a_weather::QUERY;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_client_agent";

void run_with_chat_model(const common::ModelChoice& models, const std::string& url) {
  auto assistant = assistant_agent(models);
  auto& logger = common::program_logger(PROGRAM);
  assistant->register_a2a_agents(common::discover(url).cards);
  logger.info(std::string("Processing Query: ") + QUERY);
  const rt::Map result = assistant->run(QUERY);
  logger.info("Assistant Agent Response: " + result.get("output").str());
}

void run_with_model_id(const common::ModelChoice& models, const std::string& url) {
  auto assistant = assistant_agent_langchain(models);
  assistant->register_a2a_agents(common::discover(url).cards);
  const rt::Map response = assistant->run(QUERY);
  std::cout << rt::terminal_block(response.get("output").str()) << std::endl;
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
        [&] { models.chat_openai(CLIENT_MODEL); }, [&] { run_with_chat_model(models, url); }},
       {"lm_invoker", "register_a2a_agents and run, a model id: the answer printed",
        [&] { models.require_keys({CLIENT_MODEL}); }, [&] { run_with_model_id(models, url); }}});
}
