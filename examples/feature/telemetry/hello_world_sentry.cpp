// hello_world_sentry: a small web application with error reporting and tracing set up
// (setup_telemetry), served on 127.0.0.1 for as long as it takes to fetch each of its routes once.
//
//   examples/run_offline hello_world_sentry            # the scripted model and a local ingest
//   SENTRY_DSN=https://<key>@<host>/<project> OPENAI_API_KEY=... hello_world_sentry
//
// The application (sentry_app.hpp) serves "/", "/langgraph-hello-world" (the LangGraph arithmetic
// example, what it printed as {"output"}), "/test-telemetry" and "/raise-error" (always 500, its
// error reported), with ReDoc at "/docs" and "/static" from a "static" directory when there is one.
// The program starts it on a thread of its own on --port (8585; 0: any free port), waits until it
// accepts connections, runs `curl -i URL` for each of the four routes in order, logs each reply as
// an INFO line on standard error, then stops the server, sends what telemetry still holds and
// ends. SENTRY_DSN, SENTRY_ENVIRONMENT and USE_OPENTELEMETRY come from the environment or a
// ".env" above the working directory (variables already set win); without SENTRY_DSN nothing is
// reported, which the library warns of.
//
// Exit status: 0 when every route answered as it should (the last one 500), 1 when a probe failed
// ("Error fetching <path>: <why>": no curl, a time-out, no answer, another status), 2 for bad
// options, a model without its key, or a port in use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "examples/feature/telemetry/background_server.hpp"
#include "examples/feature/telemetry/endpoint_probe.hpp"
#include "examples/feature/telemetry/sentry_app.hpp"
#include "platform/connectors/error_reporting.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;
namespace demo = ornil_agents::examples::hello_world_sentry;

namespace {

constexpr const char* PROGRAM = "hello_world_sentry";
constexpr const char* MODULE_LOGGER = "ornil_agents.examples.hello_world_sentry";
constexpr const char* HOST = "127.0.0.1";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";  // ChatOpenAI "gpt-4.1", temperature 0
// How long the server may take to accept its first connection once it listens.
constexpr double READY_TIMEOUT = 10.0;

std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

rt::Awaitable<int> probe(std::uint16_t port, rt::logging::Logger& logger) {
  co_await demo::wait_until_accepting(HOST, port, READY_TIMEOUT);
  co_return co_await demo::fetch_endpoints(rt::http_origin(HOST, port), logger);
}

int run_demo(const common::ModelChoice& models, std::uint16_t port) {
  rt::logging::Logger& logger = common::program_logger(MODULE_LOGGER);
  demo::SentryAppOptions options;
  options.model = [&models] { return chat_model(models); };
  std::optional<demo::BackgroundServer> server;
  try {
    rt::HttpServerOptions address;
    address.host = HOST;
    address.port = port;
    server.emplace([&options] { return demo::create_app(options); }, std::move(address));
  } catch (...) {
    throw common::SetupFailure("cannot serve on " + rt::host_port(HOST, port) + ": " +
                               rt::error_text(rt::current_ordinary_error()));
  }
  const int failed = rt::run(probe(server->port(), logger));
  server->stop();
  tarvo_core::flush_telemetry();
  if (failed > 0)
    throw rt::RuntimeError(std::to_string(failed) + " of " + std::to_string(demo::probe_paths().size()) +
                           " routes did not answer as they should");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "A web application with error reporting and tracing set up, served on 127.0.0.1 while curl "
      "fetches each of its four routes once"};
  common::ModelChoice models;
  models.add_options(app);
  std::uint16_t port = 8585;
  app.add_option("--port", port, "port of the application on 127.0.0.1 (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  bool verbose = false;
  common::add_verbose_option(app, verbose);
  if (std::optional<int> done = common::parse_command_line(app, argc, argv, PROGRAM)) return *done;
  common::set_library_log_level(common::library_log_level(verbose));
  // As the telemetry set-up's first use does: the nearest ".env" fills in what is not set (a key
  // there counts for the check below), then the settings are read for the life of the process.
  ornil_agents::sentry::module_settings();
  try {
    models.chat_openai(CHAT_MODEL);  // an OpenAI model and its key, before anything starts
  } catch (const rt::ValueError& e) {
    return common::report_error(PROGRAM, e.what(), common::EXIT_USAGE);
  }
  return common::run_program(PROGRAM, [&] { return run_demo(models, port); });
}
