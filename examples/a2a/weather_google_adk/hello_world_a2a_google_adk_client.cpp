// hello_world_a2a_google_adk_client: an agent-kit client agent reaches the Google ADK weather
// server over A2A and asks it the weather in Jakarta; the members:
//
//   hello_world_a2a_google_adk_client [plain]    send: the reply as JSON, then "Agent Response: <content>"
//   hello_world_a2a_google_adk_client agent      register and run: "Assistant Agent Response: <answer>"
//   hello_world_a2a_google_adk_client streaming  stream: "Event Working: " per working update, then
//                                                "Agent Response: " and the completed updates' texts
//
//   examples/run_offline hello_world_a2a_google_adk_client streaming
//
// Every line is logged (JSON lines on standard error), the query line first. Only the
// register-and-run member calls its own model. --url (default http://localhost:8002) names the
// server. No card there: the send and streaming members say which address had none and exit 1
// without sending; the register-and-run member answers alone. A reply or stream that is no
// completed task is logged as it came, then exit 1.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather.hpp"
#include "examples/a2a/weather_google_adk/weather_google_adk.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "examples/common/reported_failure.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_google_adk;
using ornil_agents::examples::a2a_weather::QUERY;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_google_adk_client";

std::shared_ptr<agent::GoogleADKAgent> client_agent(std::string name, const common::ModelChoice& models) {
  agent::GoogleADKAgentOptions options;
  options.name = std::move(name);
  options.instruction = CLIENT_INSTRUCTION;
  options.model = models.kit_model(KIT_MODEL);
  options.tools = rt::Value::list({});
  options.max_iterations = 5;
  return std::make_shared<agent::GoogleADKAgent>(std::move(options));
}

rt::logging::Logger& logger() { return common::program_logger(PROGRAM); }

void send(const common::ModelChoice& models, const std::string& url) {
  auto assistant = client_agent("GoogleAssistantAgent", models);
  const common::Discovery discovery = common::discover(url);
  logger().info(std::string("Processing Query: ") + QUERY);
  const rt::Map reply = assistant->send_to_agent(common::first_card(discovery), QUERY);
  logger().info("Raw response: \n\n" + common::raw_response_json(reply));
  logger().info("Agent Response: " + rt::terminal_block(reply.get("content").str()));
  common::require_completed(reply);
}

void register_and_run(const common::ModelChoice& models, const std::string& url) {
  auto assistant = client_agent("GoogleAssistantAgent", models);
  assistant->register_a2a_agents(common::discover(url).cards);
  logger().info(std::string("Processing Query: ") + QUERY);
  const rt::Map result = assistant->run(QUERY);
  logger().info("Assistant Agent Response: " + result.get("output").str());
  common::ReportedFailure failure;
  failure.note_kit_result(result);
  failure.raise_if_any();
}

// The completed updates' texts, joined.
rt::Awaitable<std::string> stream(std::shared_ptr<agent::GoogleADKAgent> assistant, std::string url) {
  const common::Discovery discovery = common::discover(url);
  logger().info(std::string("Processing Query: ") + QUERY);
  std::string answer;
  auto chunks = assistant->astream_to_agent(common::first_card(discovery), rt::Value(QUERY));
  common::StreamOutcome outcome;
  while (std::optional<rt::Map> chunk = co_await chunks.next()) {
    outcome.note(*chunk);
    const std::string state = chunk->get("task_state").str();
    const std::string content = common::chunk_content(*chunk);
    if (content.empty()) continue;
    if (state == "working") {
      logger().info("Event Working: " + content);
    } else if (state == "completed") {
      answer += content;
    }
  }
  logger().info("Agent Response: " + answer);
  outcome.require_completed();
  co_return answer;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Asks the Google ADK weather A2A server the weather in Jakarta: send, register and run, or stream."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  const auto key = [&] { models.require_kit_keys({KIT_MODEL}); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "send_to_agent: the reply as JSON, then its content", key, [&] { send(models, url); }},
       {"agent", "register_a2a_agents and run: the client agent's answer through the remote agent", key,
        [&] { register_and_run(models, url); }},
       {"streaming", "astream_to_agent: each working update, then the completed updates' text", key,
        [&] { rt::run(stream(client_agent("GoogleADKWeatherAgent", models), url)); }}});
}
