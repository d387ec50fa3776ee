// The telemetry demo's web application: four GET routes with error reporting and tracing set up.
//
//   auto app = create_app({.model = [&] { return chat_model(models); }});
//   app->install(server);
//
//   GET /                        200 {"message", "telemetry_mode", "environment", "telemetry_enabled"}
//   GET /langgraph-hello-world   200 {"output": the six lines langgraph_example writes}
//   GET /test-telemetry          200 {"message", "using_opentelemetry", "check", "telemetry_enabled"}
//   GET /raise-error             500: its handler raises "This is a test error for Sentry!"
//   GET /openapi.json            the API's OpenAPI document (title, description, version, routes)
//   GET /docs                    its ReDoc page (there is no Swagger page)
//   GET /static/{path...}        the regular files below the "static" directory, when there is one
//
// The texts of "/" and "/test-telemetry" follow the settings' use_opentelemetry; "telemetry_enabled"
// says whether error reporting really started (false without a DSN or with one it refused). Each
// LangGraph request runs a fresh agent that writes into a buffer of its own, so requests that
// overlap each get their own lines; a failed run answers 500 and its error is reported like any
// other. "/static" answers 404 for anything but a regular file inside the directory: "..", encoded
// dots, absolute paths and symbolic links that lead out are refused before anything is opened.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "ornil_agents/sentry/sentry.hpp"
#include "platform/chat/chat_model.hpp"
#include "runtime/http/application.hpp"

namespace ornil_agents::examples::hello_world_sentry {

inline constexpr std::string_view APP_TITLE = "Tarvo SDK - Sentry with Open Telemetry";
inline constexpr std::string_view APP_DESCRIPTION =
    "This is a simple FastAPI app to test Sentry with Open Telemetry.";
inline constexpr std::string_view APP_VERSION = "0.0.1";
inline constexpr std::string_view TEST_ERROR = "This is a test error for Sentry!";

struct SentryAppOptions {
  // The model of each LangGraph run, made afresh for it.
  std::function<std::shared_ptr<ornil::lc::BaseChatModel>()> model;
  // The environment's (sentry::module_settings(), ".env" included) unless given.
  std::optional<sentry::TelemetrySettings> telemetry = std::nullopt;
  // Served at "/static" when it is a directory; relative to the working directory.
  std::filesystem::path static_directory = "static";
};

// Builds the application and hands it to setup_telemetry, in the order the routes are listed above
// (the documentation, the static files, then the four routes, all under its middleware).
std::shared_ptr<ornil::rt::HttpApplication> create_app(SentryAppOptions options);

}  // namespace ornil_agents::examples::hello_world_sentry
