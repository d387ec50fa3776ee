// The reference documentation of a small JSON API: its OpenAPI document and a ReDoc page that
// renders it.
//
//   ApiInfo info{"Weather API", "Forecasts by city.", "1.0.0"};
//   std::vector<ApiOperation> ops{{"GET", "/", "index", {"Root"}}};
//   app->add("GET", "/openapi.json", json_route(openapi_document(info, ops)));
//   app->add("GET", "/docs", html_route(redoc_page(info.title, "/openapi.json")));
//
// Each operation is described as answering 200 with some JSON, its summary and operationId made
// from its handler's name the way FastAPI makes them ("langgraph_hello_world" on GET
// "/langgraph-hello-world": "Langgraph Hello World", "langgraph_hello_world_langgraph_hello_world_get").
#pragma once

#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil_agents::examples::hello_world_sentry {

struct ApiInfo {
  std::string title;
  std::string description;
  std::string version;
};

struct ApiOperation {
  std::string method;   // "GET"
  std::string path;     // "/test-telemetry"
  std::string handler;  // "test_telemetry"
  std::vector<std::string> tags;
};

// {"openapi": "3.1.0", "info": {"title", "description", "version"}, "paths": {path: {method: ...}}},
// the paths in the operations' order.
ornil::rt::Value openapi_document(const ApiInfo& info, const std::vector<ApiOperation>& operations);

// The HTML page that loads ReDoc's standalone bundle and points it at `spec_url`; its title is
// "<title> - ReDoc". The browser fetches the bundle from ReDoc's CDN.
std::string redoc_page(const std::string& title, const std::string& spec_url);

}  // namespace ornil_agents::examples::hello_world_sentry
