// hello_world_langchain: a LangChainAgent answers one question with an example tool, its model
// given as a chat-model object or by its id (a model invoker), run whole or streamed; the members:
//
//   hello_world_langchain [plain]            arun, ChatOpenAI "gpt-4.1": the sum, then a line end
//   hello_world_langchain lm_invoker         the blocking run, "openai/gpt-4o", weather_tool: Tokyo's weather
//   hello_world_langchain stream             arun_stream, ChatOpenAI "gpt-4.1": the answer's text alone
//   hello_world_langchain stream_lm_invoker  arun_stream, "openai/gpt-4o": texts and "Dict chunk: " lines
//
//   examples/run_offline hello_world_langchain lm_invoker     # on the scripted model server
//
// Nothing but the answers is printed: no question, no heading. Every member needs OPENAI_API_KEY
// (--model MODEL or $DEMO_MODEL for another model); stream_lm_invoker first loads the nearest
// ".env", its values replacing those already set. The lm_invoker agent's instruction names a
// get_weather tool, while the tool it has is weather_tool, as the example has always read. A stream
// that ends in failure still prints what it prints, then the program says why on standard error
// and exits 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/printed_stream.hpp"
#include "examples/common/reported_failure.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using ornil_agents::examples::tools::langchain_arithmetic_tools::add_numbers;
using ornil_agents::examples::tools::langchain_weather_tool::weather_tool;

namespace {

constexpr const char* PROGRAM = "hello_world_langchain";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";    // ChatOpenAI "gpt-4.1"
constexpr const char* INVOKER_MODEL = "openai/gpt-4o";  // built into a model invoker
constexpr const char* ARITHMETIC_QUESTION =
    "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";
constexpr const char* STREAM_INSTRUCTION =
    "You are a helpful calculator assistant that can add numbers. When asked to add numbers, use the "
    "add_numbers tool. Explain your steps clearly for streaming demonstration.";

std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

std::shared_ptr<agent::LangChainAgent> langchain_agent(std::string name, std::string instruction,
                                                       agent::ModelArgument model,
                                                       agent::ConfigArgument config, rt::Value tool) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.config = std::move(config);
  options.tools = rt::Value::list({std::move(tool)});
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

}  // namespace

namespace ornil_agents::examples::hello_world_langchain {

rt::Awaitable<void> langchain_example(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  auto arithmetic_agent =
      langchain_agent("LangChainArithmeticAgent",
                      "You are a helpful assistant that can add two numbers using the add_numbers tool.",
                      std::move(model), nullptr, rt::Value(add_numbers()));
  rt::Map no_options;
  const rt::Map result = co_await arithmetic_agent->arun(ARITHMETIC_QUESTION, std::move(no_options));
  std::cout << rt::terminal_text(result.get("output").str()) << "\n";
}

}  // namespace ornil_agents::examples::hello_world_langchain

namespace ornil_agents::examples::hello_world_langchain_lm_invoker {

// The blocking run, from outside any loop: it runs the agent on a loop of its own.
void main(common::InvokerModel model) {
  auto weather_agent = langchain_agent(
      "LangChainWeatherAgent",
      "You are a helpful assistant that can get the weather in a given city using the get_weather tool.",
      std::move(model.id), std::move(model.config), rt::Value(weather_tool()));
  const rt::Map result = weather_agent->run("What is the weather in Tokyo?");
  std::cout << rt::terminal_text(result.get("output").str()) << "\n";
}

}  // namespace ornil_agents::examples::hello_world_langchain_lm_invoker

namespace ornil_agents::examples::hello_world_langchain_stream {

rt::Awaitable<void> langchain_stream_example(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  auto calculator = langchain_agent("LangChainStreamingCalculator", STREAM_INSTRUCTION, std::move(model),
                                    nullptr, rt::Value(add_numbers()));
  rt::Map no_options;
  auto stream = calculator->arun_stream(ARITHMETIC_QUESTION, std::move(no_options));
  common::ReportedFailure failure;
  co_await common::print_text_items(std::move(stream),
                                    failure);  // the tool outputs and the error are not printed
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_langchain_stream

namespace ornil_agents::examples::hello_world_langchain_stream_lm_invoker {

rt::Awaitable<void> langchain_stream_example(common::InvokerModel model) {
  auto calculator = langchain_agent("LangChainStreamingCalculator", STREAM_INSTRUCTION, std::move(model.id),
                                    std::move(model.config), rt::Value(add_numbers()));
  rt::Map no_options;
  auto stream = calculator->arun_stream(ARITHMETIC_QUESTION, std::move(no_options));
  common::ReportedFailure failure;
  while (std::optional<rt::Value> item = co_await stream.next()) {
    if (item->is_text()) {
      std::cout << rt::terminal_text(item->as_text()) << std::flush;
    } else if (item->is_map()) {
      // On the line of the text before it, as the host prints a mapping.
      std::cout << "Dict chunk: " << rt::terminal_text(item->str()) << "\n" << std::flush;
      failure.note_stream_item(*item);
    }
  }
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_langchain_stream_lm_invoker

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{
      "A LangChain agent answers with an example tool: a chat model or a model id, whole or streamed"};
  common::ModelChoice models;
  models.add_options(app);
  // A chat model takes an OpenAI id and its key: both checked before anything runs.
  const auto chat_key = [&] { models.chat_openai(CHAT_MODEL); };
  const auto invoker_key = [&] { models.require_keys({INVOKER_MODEL}); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "arun with a chat model: the sum, then a line end", chat_key,
        [&] { rt::run(examples::hello_world_langchain::langchain_example(chat_model(models))); }},
       {"lm_invoker", "the blocking run with a model id: Tokyo's weather from weather_tool", invoker_key,
        [&] { examples::hello_world_langchain_lm_invoker::main(models.invoker(INVOKER_MODEL)); }},
       {"stream", "arun_stream with a chat model: the answer's text alone, no line end", chat_key,
        [&] {
          rt::run(examples::hello_world_langchain_stream::langchain_stream_example(chat_model(models)));
        }},
       {"stream_lm_invoker",
        "arun_stream with a model id: the text, and each mapping as a \"Dict chunk: \" line",
        [&] {
          // The member loads ".env" before anything else, its values replacing those already set,
          // so a key there counts.
          ornil_agents::utils::load_local_env(true);
          invoker_key();
        },
        [&] {
          rt::run(examples::hello_world_langchain_stream_lm_invoker::langchain_stream_example(
              models.invoker(INVOKER_MODEL)));
        }}});
}
