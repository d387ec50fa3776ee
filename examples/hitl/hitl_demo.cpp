// hitl_demo: an agent that asks a human at the terminal before its sensitive tool calls run.
//
//   examples/run_offline hitl_demo            offline: the scripted model server plays the model
//   hitl_demo --model openai/gpt-4.1          a real model; OPENAI_API_KEY from the environment or .env
//
// A recruitment coordinator agent takes two candidates through an inbox check, a hiring
// validation and a candidate e-mail. Each validation and e-mail call stops at an approval panel
// until the operator types a decision (a/r, send/cancel) with an optional comment, or its time-out
// passes. Decisions travel over the demo's own approval API on 127.0.0.1 (POST /agent/run, POST
// /hitl/decision), which another terminal can call with curl too. Exit status: 0 when every step
// completed, 1 when one ended with an error report (or an error ended the demo), 2 for bad
// options, a model without its key, or a port that is taken.
#include <CLI/CLI.hpp>

#include <boost/asio/this_coro.hpp>

#include "examples/common/program.hpp"
#include "examples/hitl/console.hpp"
#include "examples/hitl/settings.hpp"
#include "examples/hitl/workflow.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/async/run.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;
namespace hitl_demo = ornil_agents::examples::hitl_demo;

namespace {

// The demo with the operator at the terminal: the lines of standard input, read on the loop.
rt::Awaitable<int> at_the_terminal(hitl_demo::DemoSettings settings) {
  hitl_demo::StandardInput input(co_await boost::asio::this_coro::executor);
  co_return co_await hitl_demo::main(std::move(settings));
}

}  // namespace

int main(int argc, char** argv) {
  // A ".env" found on the way up from here fills in what is not set, never replacing what the
  // user exported (a key, an endpoint).
  ornil_agents::utils::load_local_env(false);
  // Only critical records of the library: the operator's dialogue stays free of log lines.
  common::set_library_log_level(rt::logging::CRITICAL);

  hitl_demo::DemoSettings settings;
  CLI::App app{
      "Human approval of an agent's tool calls: a recruitment coordinator agent asks before it "
      "records a hiring decision or e-mails a candidate"};
  settings.model.add_options(app);
  app.add_option("--port", settings.port, "port of the approval API on 127.0.0.1 (0: any free port)")
      ->capture_default_str();
  app.add_option("--validate-timeout", settings.validate_timeout,
                 "seconds a decision on validate_candidate is waited for (fractions allowed)")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--email-timeout", settings.email_timeout,
                 "seconds a decision on send_candidate_email is waited for (fractions allowed)")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  if (std::optional<int> done = common::parse_command_line(app, argc, argv, hitl_demo::PROGRAM_NAME))
    return *done;
  try {
    settings.model.require_keys({hitl_demo::DEMO_MODEL_ID});
  } catch (const rt::ValueError& e) {
    return common::report_error(hitl_demo::PROGRAM_NAME, e.what(), common::EXIT_USAGE);
  }
  return common::run_program(hitl_demo::PROGRAM_NAME,
                             [&] { return rt::run(at_the_terminal(std::move(settings))); });
}
