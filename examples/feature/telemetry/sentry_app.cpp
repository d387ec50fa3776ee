/*
 * Puts the demo's application together on one HttpApplication: the documentation and static files
 * are registered first, then telemetry is set up, then the four demo routes are added. Replies
 * that stay the same for the application's life are built once and served from a stored copy,
 * while the LangGraph route runs its agent anew for each request. The texts of "/" and
 * "/test-telemetry" depend on how the telemetry set-up went, so they can be built only after it
 * has run.
 */
#include "examples/feature/telemetry/sentry_app.hpp"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/feature/telemetry/api_docs.hpp"
#include "examples/local/langgraph/langgraph_example.hpp"
#include "platform/connectors/telemetry.hpp"
#include "runtime/http/static_files.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::hello_world_sentry {

namespace rt = ornil::rt;
namespace asio = boost::asio;

namespace {

const std::string OPENAPI_URL = "/openapi.json";

// The four routes as the documentation lists them, in the order they are served.
const std::vector<ApiOperation> OPERATIONS = {
    {"GET", "/", "index", {"Root"}},
    {"GET", "/langgraph-hello-world", "langgraph_hello_world", {"LangGraph"}},
    {"GET", "/test-telemetry", "test_telemetry", {"Root"}},
    {"GET", "/raise-error", "raise_error", {"Root"}},
};

rt::HttpResponse json_response(const rt::Value& body) {
  return rt::HttpResponse{
      200, "", {{"Content-Type", "application/json"}}, rt::dump_json(body, rt::JsonDumpOptions::wire())};
}

// Each call copies the stored response, which is const inside the lambda, so one reply cannot
// alter the next. The coroutine reads it through the lambda object, which must therefore outlive
// the call.
rt::HttpHandler fixed(rt::HttpResponse response) {
  return [response = std::move(response)](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
    co_return response;
  };
}

// Whether setup_telemetry got error reporting going with these settings' DSN: it logs a refused DSN
// and carries on, leaving no configuration of that DSN active.
bool reporting_started(const sentry::TelemetrySettings& settings) {
  if (!settings.sentry_dsn || settings.sentry_dsn->empty()) return false;
  const std::optional<tarvo_core::TelemetryConfig> active = tarvo_core::active_telemetry_config();
  // Comparing the DSN, not just asking whether a configuration is active, keeps one with a
  // different DSN from counting as this application's.
  return active && active->sentry_config.dsn == *settings.sentry_dsn;
}

}  // namespace

std::shared_ptr<rt::HttpApplication> create_app(SentryAppOptions options) {
  const sentry::TelemetrySettings telemetry = options.telemetry.value_or(sentry::module_settings());
  auto app = std::make_shared<rt::HttpApplication>();

  const ApiInfo info{std::string(APP_TITLE), std::string(APP_DESCRIPTION), std::string(APP_VERSION)};
  app->add("GET", OPENAPI_URL, fixed(json_response(openapi_document(info, OPERATIONS))));
  app->add(
      "GET", "/docs",
      fixed(rt::HttpResponse{
          200, "", {{"Content-Type", "text/html; charset=utf-8"}}, redoc_page(info.title, OPENAPI_URL)}));
  // With the error_code overload a missing or unreadable path gives false instead of throwing, and
  // the route is left out. The check is made once, so a directory created later is not served.
  std::error_code not_there;
  if (std::filesystem::is_directory(options.static_directory, not_there))
    app->add("GET", "/static/{path...}", rt::StaticFiles(options.static_directory));

  // Must come before reporting_started, which looks at the configuration this call leaves active.
  sentry::setup_telemetry(rt::ObjectPtr(app), telemetry);
  const bool enabled = reporting_started(telemetry);
  const bool traced = telemetry.use_opentelemetry;

  // The mode follows the setting, not the outcome: with a refused DSN it can still read "Sentry
  // with OpenTelemetry" while "telemetry_enabled" is false.
  rt::Map index{{"message", traced ? "Application running with Sentry + OpenTelemetry."
                                   : "Application running with Sentry only (no OpenTelemetry)."},
                {"telemetry_mode", traced ? "Sentry with OpenTelemetry" : "Sentry only"},
                {"environment", telemetry.sentry_environment},
                {"telemetry_enabled", enabled}};
  app->add("GET", "/", fixed(json_response(rt::make_map(std::move(index)))));

  app->add(
      "GET", "/langgraph-hello-world",
      [model = std::move(options.model)](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
        std::ostringstream printed;  // this request's own: overlapping runs never mix
        std::shared_ptr<ornil::lc::BaseChatModel> chat = model();
        // The agent writes to `printed` by reference; the buffer lives in this coroutine's frame,
        // so it stays valid while the run is suspended.
        co_await hello_world_langgraph::langgraph_example(std::move(chat), printed);
        rt::Map body{{"output", printed.str()}};
        co_return json_response(rt::make_map(std::move(body)));
      });

  rt::Map test{{"message", "Telemetry test endpoint called."},
               {"using_opentelemetry", traced},
               {"check", "Check your Sentry dashboard for traces."},
               {"telemetry_enabled", enabled}};
  app->add("GET", "/test-telemetry", fixed(json_response(rt::make_map(std::move(test)))));

  app->add("GET", "/raise-error", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
    throw rt::RuntimeError(std::string(TEST_ERROR));
    // Never reached, but it makes the lambda a coroutine: the error is then raised when the
    // handler is awaited, not when it is called.
    co_return rt::HttpResponse{};
  });
  return app;
}

}  // namespace ornil_agents::examples::hello_world_sentry
