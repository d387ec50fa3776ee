// hello_world_a2a_langgraph_client: the direct send. A LangGraphAgent, built only to be the A2A
// client (its model is never called), discovers the weather server, sends it the question once and
// logs the whole reply and its text:
//
//   examples/run_offline hello_world_a2a_langgraph_client     # the server and its model offline
//
// Logged (JSON lines on standard error): "Processing Query: What is the weather in Jakarta?",
// "Raw response: " with two line breaks and the reply as JSON (four spaces, non-ASCII escaped),
// "Agent Response: " and the reply's content. --url (default http://localhost:8001) names the
// server. No card there: one line naming the address, nothing sent, exit 1; a reply that is no
// completed task is logged as any reply, then exit 1.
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

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_client";

void send_once(const common::ModelChoice& models, const std::string& url) {
  auto assistant = assistant_agent(models);
  auto& logger = common::program_logger(PROGRAM);
  const common::Discovery discovery = common::discover(url);
  logger.info(std::string("Processing Query: ") + QUERY);
  const rt::Map reply = assistant->send_to_agent(common::first_card(discovery), QUERY);
  logger.info("Raw response: \n\n" + common::raw_response_json(reply));
  logger.info("Agent Response: " + rt::terminal_block(reply.get("content").str()));
  common::require_completed(reply);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Sends the weather question to the LangGraph weather A2A server once and logs the reply."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(app, argc, argv, PROGRAM,
                            {{"plain", "send_to_agent: the reply as JSON, then its content",
                              [&] { models.chat_openai(CLIENT_MODEL); }, [&] { send_once(models, url); }}});
}
