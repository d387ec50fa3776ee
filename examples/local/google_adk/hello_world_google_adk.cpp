// hello_world_google_adk: a Google ADK agent (the agent kit's, on "gemini-2.0-flash") answers
// "What is the sum of 23 and 47? And then add 10 to that, then add 5 more." with an arithmetic
// tool; the members:
//
//   hello_world_google_adk [plain]  arun with sum_numbers, which prints a line per call: the whole answer
//   hello_world_google_adk stream   arun_stream with add_numbers: the answer's texts as they come
//
//   examples/run_offline hello_world_google_adk stream     # on the scripted model server (Google format)
//
// The model's key is GOOGLE_API_KEY (--model MODEL or $DEMO_MODEL for another model, its provider's
// key). The agent reports a failed run in its answer: the program prints it as the answer, then
// says why on standard error and exits 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/printed_stream.hpp"
#include "examples/common/reported_failure.hpp"
#include "examples/tools/adk_arithmetic_tools.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace arithmetic = ornil_agents::examples::tools::adk_arithmetic_tools;

namespace {

constexpr const char* PROGRAM = "hello_world_google_adk";
constexpr const char* KIT_MODEL = "gemini-2.0-flash";
constexpr const char* ARITHMETIC_QUESTION =
    "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";

std::shared_ptr<agent::GoogleADKAgent> calculator(std::string name, std::string instruction,
                                                  std::string model,
                                                  std::shared_ptr<ornil::adk::NamedFunction> tool) {
  agent::GoogleADKAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.tools = rt::Value::list({rt::Value(std::move(tool))});
  options.max_iterations = 5;
  return std::make_shared<agent::GoogleADKAgent>(std::move(options));
}

}  // namespace

namespace ornil_agents::examples::hello_world_google_adk {

rt::Awaitable<void> google_adk_example(std::string model) {
  auto adk_agent = calculator("GoogleADKCalculator",
                              "You are a calculator assistant. When asked math problems,\n"
                              "        extract numbers and call sum_numbers tool to add them.\n"
                              "        For multi-step problems, use multiple tool calls.",
                              std::move(model), arithmetic::sum_numbers_function());

  std::cout << "--- Agent: GoogleADKCalculator ---\n";
  std::cout << "Query: " << ARITHMETIC_QUESTION << "\n";
  std::cout << "\nRunning arun...\n";
  rt::Map no_options;
  const rt::Map result = co_await adk_agent->arun(ARITHMETIC_QUESTION, std::move(no_options));
  std::cout << "[arun] Final Response: " << rt::terminal_text(result.get("output").str()) << "\n";
  std::cout << "--- End of Google ADK Example ---\n";
  common::ReportedFailure failure;
  failure.note_kit_result(result);
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_google_adk

namespace ornil_agents::examples::hello_world_google_adk_stream {

rt::Awaitable<void> google_adk_example_stream(std::string model) {
  auto adk_agent = calculator("GoogleADKStreamingCalculator",
                              "You are a calculator assistant. When asked math problems,\n"
                              "        extract numbers and call add_numbers tool to add them.\n"
                              "        Explain your steps clearly for streaming demonstration.",
                              std::move(model), arithmetic::add_numbers_function());

  std::cout << "--- Agent: GoogleADKStreamingCalculator ---\n";
  std::cout << "Query: " << ARITHMETIC_QUESTION << "\n";
  std::cout << "\nRunning arun_stream...\n";
  std::cout << "Streaming response:\n";
  rt::Map no_options;
  auto stream = adk_agent->arun_stream(ARITHMETIC_QUESTION, std::move(no_options));
  common::ReportedFailure failure;
  co_await common::print_kit_items(std::move(stream), failure);
  std::cout << "\n--- End of Google ADK Streaming Example ---\n";
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_google_adk_stream

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A Google ADK agent adds numbers with an arithmetic tool, answering whole or streamed"};
  common::ModelChoice models;
  models.add_options(app);
  const auto key = [&] { models.require_kit_keys({KIT_MODEL}); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain",
        "arun with sum_numbers (a line per call): the whole answer, between a header and an end line", key,
        [&] { rt::run(examples::hello_world_google_adk::google_adk_example(models.kit_model(KIT_MODEL))); }},
       {"stream", "arun_stream with add_numbers: the answer's texts as they come, on one line", key, [&] {
          rt::run(examples::hello_world_google_adk_stream::google_adk_example_stream(
              models.kit_model(KIT_MODEL)));
        }}});
}
