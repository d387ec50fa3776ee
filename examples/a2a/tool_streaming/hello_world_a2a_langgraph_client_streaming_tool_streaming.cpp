// hello_world_a2a_langgraph_client_streaming_tool_streaming: the tool-streaming server's client. It
// discovers the server, lists the agents and skills it found, streams one time-and-weather question
// to the first and prints every record whole as it arrives, so the inner agent's time_tool and
// weather_tool steps can be watched one by one.
//
//   examples/run_offline hello_world_a2a_langgraph_client_streaming_tool_streaming
//
// Each record follows a line of 40 "-", as indented JSON with sorted keys. --url (default
// http://localhost:8003) names the server. No card there: the two lines saying so, exit 1; a
// stream that fails or ends before the task completed: its records printed, then exit 1; an error
// raised while streaming: the error line and what to check, exit 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/tool_streaming/tool_streaming.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_tool_streaming;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_client_streaming_tool_streaming";
constexpr const char* CLIENT_MODEL = "openai/gpt-4o";
constexpr const char* QUERY = "what time is it and what is the weather in jakarta?";
constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can help with various tasks\n"
    "        by delegating to specialized agents. You have access to time and weather\n"
    "        agents that can provide current time information and weather data\n"
    "        for specific cities.\n"
    "\n"
    "        When users ask for time or weather-related tasks, delegate them to the\n"
    "        time/weather agent. Provide clear summaries of the results and help\n"
    "        interpret the information that's provided.";

// The records, each after its rule; whether the task completed.
rt::Awaitable<bool> stream_records(std::shared_ptr<agent::LangChainAgent> assistant,
                                   ornil::a2a::AgentCard card) {
  auto records = assistant->astream_to_agent(std::move(card), rt::Value(QUERY));
  common::StreamOutcome outcome;
  while (std::optional<rt::Map> record = co_await records.next()) {
    std::cout << std::string(40, '-') << "\n" << common::pretty_chunk(*record) << std::endl;
    outcome.note(*record);
  }
  co_return outcome.completed();
}

void demo(const common::ModelChoice& models, const std::string& url) {
  std::cout << "🚀 Starting Time & Weather Agent Client Demo\n" << std::string(60, '=') << std::endl;
  common::InvokerModel model = models.invoker(CLIENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = "TimeWeatherAssistantAgentLangChain";
  options.instruction = INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  auto assistant = agent::make_agent<agent::LangChainAgent>(std::move(options));
  std::cout << "🔍 Discovering available time & weather agents..." << std::endl;

  common::Discovery discovery;
  const std::vector<ornil::a2a::AgentCard>& cards = discovery.cards;
  bool completed = false;
  try {
    discovery = common::discover(url);
    if (!cards.empty()) {
      std::cout << "✅ Found " << cards.size() << " time & weather agent(s)\n";
      for (std::size_t i = 0; i < cards.size(); ++i) {
        std::cout << "   " << i + 1 << ". " << rt::terminal_line(cards[i].name) << ": "
                  << rt::terminal_block(cards[i].description) << "\n";
        if (cards[i].skills.empty()) continue;
        std::string names;
        for (const ornil::a2a::AgentSkill& skill : cards[i].skills)
          names += (names.empty() ? "" : ", ") + rt::terminal_line(skill.name);
        std::cout << "      Skills: " << names << "\n";
      }
      std::cout << "📝 Task: " << QUERY << std::endl;
      completed = rt::run(stream_records(assistant, cards.front()));
      std::cout << "\n" << std::string(60, '=') << "\n\n🎉 Time & Weather agent task finished!" << std::endl;
    }
  } catch (...) {
    const std::string error = rt::error_text(rt::current_ordinary_error());
    std::cout << "❌ Error during time & weather query: " << rt::terminal_block(error) << "\n"
              << "   Make sure:\n"
              << "   1. The time & weather server is running (examples/run_offline "
                 "hello_world_a2a_langgraph_server_tool_streaming)\n"
              << "   2. OPENAI_API_KEY is set in your environment" << std::endl;
    throw rt::RuntimeError(error);
  }
  if (cards.empty()) {
    std::cout << "❌ No time & weather agents found!\n"
              << "   Make sure the agent server is running on " << url << std::endl;
    common::raise_no_card(discovery);
  }
  if (!completed) throw rt::RuntimeError("the stream ended before the task completed");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Streams a time and weather question to the tool-streaming A2A server, printing every record."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "astream_to_agent: every record whole, the inner agent's steps among them",
        [&] { models.require_keys({CLIENT_MODEL}); }, [&] { demo(models, url); }}});
}
