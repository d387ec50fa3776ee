// hello_world_a2a_langgraph_client_streaming: the streaming flow. A local agent, built only to be
// the A2A client (its model is never called), discovers the weather server and streams the
// question to it, printing each reply's content as it arrives; the members:
//
//   hello_world_a2a_langgraph_client_streaming [plain]     a LangGraphAgent on ChatOpenAI "gpt-4.1";
//                                                          logs "Processing Query: ..." first
//   hello_world_a2a_langgraph_client_streaming lm_invoker  a LangChainAgent on "openai/gpt-4.1"
//
//   examples/run_offline hello_world_a2a_langgraph_client_streaming
//
// One line per reply: the task's status texts, the tool steps, the answer; the answer's pieces
// (streamed token by token) come inline on one line as they arrive. --url (default
// http://localhost:8001) names the server. No card there: one line naming the address, nothing
// sent, exit 1; a stream that fails or ends before the task completed: its lines stay, the error
// text last, then exit 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather_langgraph/client_agents.hpp"
#include "examples/a2a/weather_langgraph/weather_langgraph.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/run.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_langgraph;
using ornil_agents::examples::a2a_weather::QUERY;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_client_streaming";

rt::Awaitable<void> stream_once(std::shared_ptr<agent::LangGraphReactAgent> assistant, std::string url,
                                bool log_query) {
  const common::Discovery discovery = common::discover(url);
  if (log_query) common::program_logger(PROGRAM).info(std::string("Processing Query: ") + QUERY);
  auto chunks = assistant->astream_to_agent(common::first_card(discovery), rt::Value(QUERY));
  co_await common::print_content_lines(std::move(chunks), std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Streams the weather question to the LangGraph weather A2A server, printing each reply."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "astream_to_agent, a chat model's agent: each reply's content, the query logged",
        [&] { models.chat_openai(CLIENT_MODEL); },
        [&] { rt::run(stream_once(assistant_agent(models), url, true)); }},
       {"lm_invoker", "astream_to_agent, a model id's agent: each reply's content",
        [&] { models.require_keys({CLIENT_MODEL}); },
        [&] { rt::run(stream_once(assistant_agent_langchain(models), url, false)); }}});
}
