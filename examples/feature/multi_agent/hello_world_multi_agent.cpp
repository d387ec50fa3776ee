// hello_world_multi_agent: a coordinator that has no tools of its own answers questions only its
// two sub-agents can, a weather agent with a weather tool and a math agent with an addition tool,
// one member per agent kind:
//
//   hello_world_multi_agent adk                   the agent kit's agents on "gemini-2.0-flash", the
//                                                 sub-agents native ones the coordinator hands the
//                                                 conversation to; two runs, each in a new session
//   hello_world_multi_agent langchain             LangChainAgents sharing one ChatOpenAI "gpt-4.1";
//                                                 the names hold blanks ("Weather Agent")
//   hello_world_multi_agent langgraph             LangGraphAgents sharing one ChatOpenAI "gpt-4.1"
//   hello_world_multi_agent langgraph_lm_invoker  LangGraphAgents on the model "openai/gpt-4o"
//
//   examples/run_offline hello_world_multi_agent langgraph     # on the scripted model server
//
// The graph agents' coordinator gets one delegation tool per sub-agent ("delegate_to_" and the
// name, fitted to the provider's tool-name rules: "delegate_to_Weather_Agent" for OpenAI). The
// models' keys: GOOGLE_API_KEY for adk, OPENAI_API_KEY for the others (--model MODEL or
// $DEMO_MODEL for another model); langgraph_lm_invoker first loads the nearest ".env", its values
// replacing those already set. The instructions name the tools as the example always has, even
// where the tool goes by another name (weather_tool for get_weather and back). A graph agent's
// failed run ends the program with its error; the kit agent reports a failed run in its answer,
// which the program prints like an answer and goes on, then says why on standard error and exits 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/reported_failure.hpp"
#include "examples/tools/adk_arithmetic_tools.hpp"
#include "examples/tools/adk_weather_tool.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;

namespace {

constexpr const char* PROGRAM = "hello_world_multi_agent";
constexpr const char* KIT_MODEL = "gemini-2.0-flash";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";    // ChatOpenAI "gpt-4.1"
constexpr const char* INVOKER_MODEL = "openai/gpt-4o";  // built into a model invoker
constexpr const char* QUERY = "What is the weather in Tokyo and what is 5 + 7?";

// The graph agents' weather instruction, alike in every graph member.
constexpr const char* WEATHER_INSTRUCTION =
    "You are a weather expert. You must use the get_weather tool to find weather information.";
constexpr const char* MATH_INSTRUCTION =
    "You are a math expert. You must use the 'add_numbers' tool to perform addition. The tool takes two "
    "integer arguments: 'a' and 'b'.\n"
    "For example, to add 5 and 7, you would call add_numbers(a=5, b=7).";
constexpr const char* COORDINATOR_INSTRUCTION =
    "You are a coordinator agent. Your primary role is to delegate tasks to specialized agents. Based on "
    "the user's query, decide which agent (WeatherAgent or MathAgent) is best suited. If a query involves "
    "multiple aspects, delegate accordingly. Synthesize their responses.";

using GraphAgents = std::vector<std::shared_ptr<agent::AgentInterface>>;

std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

// A graph agent given a name, an instruction, a model and either tools or sub-agents, nothing else.
template <class Agent>
std::shared_ptr<Agent> graph_agent(std::string name, std::string instruction, agent::ModelArgument model,
                                   agent::ConfigArgument config, rt::Value tools, GraphAgents agents = {}) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.config = std::move(config);
  options.tools = std::move(tools);
  options.agents = std::move(agents);
  return agent::make_agent<Agent>(std::move(options));
}

// The LangGraph members' steps 2 to 8, on the model each member gives all three agents.
rt::Awaitable<void> langgraph_coordinator(agent::ModelArgument model, agent::ConfigArgument config) {
  auto weather_agent =
      graph_agent<agent::LangGraphAgent>("WeatherAgent", WEATHER_INSTRUCTION, model, config,
                                         rt::Value::list({tools::langchain_weather_tool::weather_tool()}));
  auto math_agent =
      graph_agent<agent::LangGraphAgent>("MathAgent", MATH_INSTRUCTION, model, config,
                                         rt::Value::list({tools::langchain_arithmetic_tools::add_numbers()}));
  auto coordinator = graph_agent<agent::LangGraphAgent>("CoordinatorAgent", COORDINATOR_INSTRUCTION, model,
                                                        config, {}, {weather_agent, math_agent});
  std::cout << "--- Agents Initialized ---\n";
  std::cout << "\n--- Running query: " << QUERY << " ---" << std::endl;
  rt::Map no_options;
  const rt::Map result = co_await coordinator->arun(QUERY, std::move(no_options));
  std::cout << "Response: " << rt::terminal_text(result.get("output").str()) << std::endl;
}

std::shared_ptr<agent::GoogleADKAgent> kit_agent(
    std::string name, std::string instruction, std::string model, rt::Value tools,
    std::vector<std::shared_ptr<agent::GoogleADKAgent>> agents = {}) {
  agent::GoogleADKAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.tools = std::move(tools);
  options.agents = std::move(agents);
  options.max_iterations = 3;
  return std::make_shared<agent::GoogleADKAgent>(std::move(options));
}

}  // namespace

namespace ornil_agents::examples::hello_world_multi_agent_adk {

rt::Awaitable<void> multi_agent_example(std::string model) {
  auto weather_agent =
      kit_agent("WeatherAgent",
                "You are a weather expert. You must use the weather_tool to find weather "
                "information for a given city. Always include the city name in your response.",
                model, rt::Value::list({rt::Value(tools::adk_weather_tool::get_weather_function())}));
  auto math_agent = kit_agent(
      "MathAgent",
      "You are a math expert. You must use the sum_numbers tool to perform addition. The tool takes two "
      "integer arguments: 'a' and 'b'. For example, to add 5 and 7, you would call sum_numbers(a=5, b=7). "
      "Always state the numbers you're adding in your response.",
      model, rt::Value::list({rt::Value(tools::adk_arithmetic_tools::sum_numbers_function())}));
  auto coordinator =
      kit_agent("CoordinatorAgent",
                "You are a helpful assistant that coordinates between specialized agents.\n"
                "When asked about weather, delegate to WeatherAgent.\n"
                "When asked to do math, delegate to MathAgent.\n"
                "If asked multiple questions, break them down and handle each one separately.\n"
                "Always be concise and helpful in your responses.",
                model, {}, {weather_agent, math_agent});

  // No session named: each run has a new one and does not see the other.
  common::ReportedFailure failure;
  std::cout << "\n--- Running query 1: What is the weather in Tokyo? ---" << std::endl;
  rt::Map no_options;
  const rt::Map weather = co_await coordinator->arun("What is the weather in Tokyo?", std::move(no_options));
  std::cout << "Weather Response: " << rt::terminal_text(weather.get("output").str()) << std::endl;
  failure.note_kit_result(weather);

  std::cout << "\n--- Running query 2: What is 5 + 7? ---" << std::endl;
  no_options = {};
  const rt::Map math = co_await coordinator->arun("What is 5 + 7?", std::move(no_options));
  std::cout << "Math Response: " << rt::terminal_text(math.get("output").str()) << std::endl;
  failure.note_kit_result(math);
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_multi_agent_adk

namespace ornil_agents::examples::hello_world_multi_agent_langchain {

rt::Awaitable<void> main(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  auto weather_agent =
      graph_agent<agent::LangChainAgent>("Weather Agent", WEATHER_INSTRUCTION, model, nullptr,
                                         rt::Value::list({tools::langchain_weather_tool::weather_tool()}));
  auto math_agent = graph_agent<agent::LangChainAgent>(
      "Math Agent", "You are a math expert. Use the 'add_numbers' tool to add two numbers.", model, nullptr,
      rt::Value::list({tools::langchain_arithmetic_tools::add_numbers()}));
  auto coordinator = graph_agent<agent::LangChainAgent>(
      "Coordinator Agent",
      "Delegate each query to suitable agent (Weather Agent or Math Agent) and combine their results.", model,
      nullptr, {}, {weather_agent, math_agent});
  rt::Map no_options;
  const rt::Map result = co_await coordinator->arun(QUERY, std::move(no_options));
  std::cout << "Response: " << rt::terminal_text(result.get("output").str()) << std::endl;
}

}  // namespace ornil_agents::examples::hello_world_multi_agent_langchain

namespace ornil_agents::examples::hello_world_multi_agent_langgraph {

rt::Awaitable<void> main(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  co_await langgraph_coordinator(std::move(model), nullptr);
}

}  // namespace ornil_agents::examples::hello_world_multi_agent_langgraph

namespace ornil_agents::examples::hello_world_multi_agent_langgraph_lm_invoker {

rt::Awaitable<void> main(common::InvokerModel model) {
  co_await langgraph_coordinator(std::move(model.id), std::move(model.config));
}

}  // namespace ornil_agents::examples::hello_world_multi_agent_langgraph_lm_invoker

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A coordinator delegates to a weather agent and a math agent, one member per agent kind"};
  common::ModelChoice models;
  models.add_options(app);
  // A chat model takes an OpenAI id and its key: both checked before anything runs.
  const auto chat_key = [&] { models.chat_openai(CHAT_MODEL); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"adk", "the agent kit's coordinator hands over to its sub-agents: Tokyo's weather, then 5 + 7",
        [&] { models.require_kit_keys({KIT_MODEL}); },
        [&] {
          rt::run(examples::hello_world_multi_agent_adk::multi_agent_example(models.kit_model(KIT_MODEL)));
        }},
       {"langchain", "LangChain agents on one chat model, named with blanks: one question, both sub-agents",
        chat_key, [&] { rt::run(examples::hello_world_multi_agent_langchain::main(chat_model(models))); }},
       {"langgraph", "LangGraph agents on one chat model: one question, both sub-agents", chat_key,
        [&] { rt::run(examples::hello_world_multi_agent_langgraph::main(chat_model(models))); }},
       {"langgraph_lm_invoker", "the same on a model id",
        [&] {
          // Loaded before anything else, its values replacing those already set, so a key there counts.
          ornil_agents::utils::load_local_env(true);
          models.require_keys({INVOKER_MODEL});
        },
        [&] {
          rt::run(
              examples::hello_world_multi_agent_langgraph_lm_invoker::main(models.invoker(INVOKER_MODEL)));
        }}});
}
