// Chat-layer tools for one app of the connector platform: one tool per endpoint the platform lists
// for the app, with the endpoint's name, description and JSON Schema input.
//
//   auto tools = TARVOConnectorToolGenerator(base_url, api_key, "github").generate_tools();
//   rt::Value input = rt::Value::map({{"organization", "o"}});
//   rt::Value rows = co_await tools[0]->ainvoke(input);
//
// A tool's call sends its checked arguments to its endpoint (DEFAULT_MAX_ATTEMPTS attempts) on the
// worker pool, so the caller's loop goes on meanwhile, and returns the answer's "data". Platform
// errors pass to the caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/chat/base_tool.hpp"
#include "platform/connectors/tarvo_connector.hpp"

namespace tarvo_connectors {

class ConnectorEndpointTool : public ornil::lc::BaseTool {
 public:
  ConnectorEndpointTool(std::shared_ptr<TarvoConnector> connector, std::string app, std::string endpoint,
                        std::string description, ornil::lc::ToolSchema args_schema);

  std::string type_name() const override { return "ConnectorEndpointTool"; }
  const std::string& app() const noexcept { return app_; }
  const std::string& endpoint() const noexcept { return endpoint_; }

 protected:
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;

 private:
  std::shared_ptr<TarvoConnector> connector_;
  std::string app_;
  std::string endpoint_;
};

class TARVOConnectorToolGenerator {
 public:
  // ValueError as TarvoConnector's; sends nothing.
  TARVOConnectorToolGenerator(std::string api_base_url, std::string api_key, std::string app_name,
                              TarvoConnectorOptions options = {});

  // Asks the platform for the app's endpoints (blocking, as TarvoConnector's calls) and makes one
  // tool for each, in the platform's order. ValueError for a listing entry without a name,
  // TypeError for an input schema that is not an object schema.
  std::vector<ornil::lc::ToolPtr> generate_tools();

 private:
  std::shared_ptr<TarvoConnector> connector_;
  std::string app_name_;
};

}  // namespace tarvo_connectors
