// A ModelChoice read from a command line, as a program reads it, for the tests of programs that
// take one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/model_choice.hpp"

namespace ornil_agents::examples::common::testing {

// The choice the options of `args` make (e.g. {"--model-url", url}); CLI::ParseError for a command
// line CLI11 refuses.
inline std::unique_ptr<ModelChoice> parsed_model_choice(std::vector<std::string> args) {
  auto choice = std::make_unique<ModelChoice>();
  CLI::App app;
  choice->add_options(app);
  args.insert(args.begin(), "example");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  app.parse(static_cast<int>(argv.size()), argv.data());
  return choice;
}

}  // namespace ornil_agents::examples::common::testing
