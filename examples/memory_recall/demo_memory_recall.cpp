// demo_memory_recall: how well an agent with long-term memory recalls what the demo user said.
//
//   examples/run_offline demo_memory_recall    offline: scripted model, seeded memory stand-in
//   demo_memory_recall --model openai/gpt-4.1  real model and memory service; MEM0_API_KEY and
//                                              OPENAI_API_KEY from the environment or .env
//
// Six fixed questions go to a memory-backed agent on behalf of the demo user "demo@quorin", whose
// memories of 17 to 24 September 2025 the hosted memory service holds; a judge agent without tools
// or memory grades each answer as grounded in the fetched memory, general knowledge or
// hallucination, and a report closes the run. Each scenario appends two lines to
// "memory_recall_tool_events.jsonl" in the working directory. Exit status: 0 once the report is
// printed and every scenario ran, 2 for bad options, a missing MEM0_API_KEY or model key, or agents
// that cannot be built, 1 when a scenario ended in an error or an error stopped the run.
#include <iostream>

#include <CLI/CLI.hpp>

#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "examples/memory_recall/runner.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/async/run.hpp"

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;
namespace memory_recall = ornil_agents::examples::memory_recall;

int main(int argc, char** argv) {
  // A ".env" found on the way up from here fills in what is not set, never replacing what the
  // user exported.
  ornil_agents::utils::load_local_env(false);

  common::ModelChoice models;
  bool verbose = false;
  CLI::App app{
      "Memory recall: a memory-backed agent answers six fixed questions for the demo user, and a judge agent "
      "grades each answer"};
  models.add_options(app);
  common::add_verbose_option(app, verbose);
  if (std::optional<int> done = common::parse_command_line(app, argc, argv, memory_recall::PROGRAM_NAME))
    return *done;
  common::set_library_log_level(common::library_log_level(verbose));
  return common::run_program(memory_recall::PROGRAM_NAME,
                             [&] { return rt::run(memory_recall::run_all_scenarios(models, std::cout)); });
}
