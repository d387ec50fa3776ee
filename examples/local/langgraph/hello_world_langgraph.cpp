// hello_world_langgraph: a ReAct agent on a LangGraph state graph adds numbers with add_numbers to
// answer "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.", in one of three
// ways, the members:
//
//   hello_world_langgraph [plain]           arun with a chat model: the whole answer at once
//   hello_world_langgraph stream            arun_stream with a chat model: the answer as it comes
//   hello_world_langgraph stream_lm_invoker arun_stream with a model named by its id: only the answer
//
//   examples/run_offline hello_world_langgraph stream     # on the scripted model server
//
// The chat-model members run ChatOpenAI "gpt-4.1" at temperature 0, the invoker member the model
// "openai/gpt-4.1" (both: OPENAI_API_KEY; --model MODEL or $DEMO_MODEL for another), and load
// nothing but the invoker member, which first loads the nearest ".env", its values replacing those
// already set. A stream that ends in failure still prints what it prints, then the program says
// why on standard error and exits 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/printed_stream.hpp"
#include "examples/common/reported_failure.hpp"
#include "examples/local/langgraph/langgraph_example.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using ornil_agents::examples::hello_world_langgraph::ARITHMETIC_QUESTION;
using ornil_agents::examples::tools::langchain_arithmetic_tools::add_numbers;

namespace {

constexpr const char* PROGRAM = "hello_world_langgraph";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";     // ChatOpenAI "gpt-4.1"
constexpr const char* INVOKER_MODEL = "openai/gpt-4.1";  // built into a model invoker

std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

template <class Agent>
std::shared_ptr<Agent> arithmetic_agent(std::string name, std::string instruction, agent::ModelArgument model,
                                        agent::ConfigArgument config = nullptr) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.config = std::move(config);
  options.tools = rt::Value::list({add_numbers()});
  return agent::make_agent<Agent>(std::move(options));
}

}  // namespace

namespace ornil_agents::examples::hello_world_langgraph_stream {

rt::Awaitable<void> langgraph_stream_example(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  auto langgraph_agent = arithmetic_agent<agent::LangGraphAgent>(
      "LangGraphArithmeticStreamAgent",
      "You are a helpful assistant that can add two numbers using the add_numbers tool\n"
      "        and stream the results.",
      std::move(model));

  std::cout << "--- Agent: LangGraphArithmeticStreamAgent ---\n";
  std::cout << "Query: " << ARITHMETIC_QUESTION << "\n";
  std::cout << "\nRunning arun_stream...\n";
  rt::Map kwargs{{"configurable", rt::Value::map({{"thread_id", "lgraph_arith_stream_example"}})}};
  auto stream = langgraph_agent->arun_stream(std::string(ARITHMETIC_QUESTION), std::move(kwargs));
  common::ReportedFailure failure;
  co_await common::print_text_items(std::move(stream),
                                    failure);  // the tool outputs and the error are not printed
  std::cout << "\n\n--- End of LangGraph Stream Example ---\n";
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_langgraph_stream

namespace ornil_agents::examples::hello_world_langgraph_stream_lm_invoker {

rt::Awaitable<void> main(common::InvokerModel model) {
  auto langchain_agent = arithmetic_agent<agent::LangChainAgent>(
      "LangChainStreamingCalculator",
      "You are a helpful calculator assistant that can add numbers. When asked to add numbers, use the "
      "add_numbers tool. Explain your steps clearly for streaming demonstration.",
      std::move(model.id), std::move(model.config));

  rt::Map no_options;
  auto stream = langchain_agent->arun_stream(std::string(ARITHMETIC_QUESTION), std::move(no_options));
  common::ReportedFailure failure;
  co_await common::print_text_items(std::move(stream), failure);  // mappings are not printed
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_langgraph_stream_lm_invoker

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A LangGraph agent adds numbers with add_numbers, answering whole or streamed"};
  common::ModelChoice models;
  models.add_options(app);
  // A chat model takes an OpenAI id and its key: both checked before anything runs.
  const auto chat_checks = [&] { models.chat_openai(CHAT_MODEL); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "arun with a chat model: the whole answer, between a header and an end line", chat_checks,
        [&] { rt::run(examples::hello_world_langgraph::langgraph_example(chat_model(models))); }},
       {"stream", "arun_stream with a chat model: the answer as it comes, between a header and an end line",
        chat_checks,
        [&] {
          rt::run(examples::hello_world_langgraph_stream::langgraph_stream_example(chat_model(models)));
        }},
       {"stream_lm_invoker", "arun_stream with a model named by its id (a model invoker): the answer alone",
        [&] {
          // The member loads ".env" before anything else, its values replacing those already set,
          // so a key there counts.
          ornil_agents::utils::load_local_env(true);
          models.require_keys({INVOKER_MODEL});
        },
        [&] {
          rt::run(examples::hello_world_langgraph_stream_lm_invoker::main(models.invoker(INVOKER_MODEL)));
        }}});
}
