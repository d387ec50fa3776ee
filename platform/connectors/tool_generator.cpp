/*
 * Turns an app's endpoint listing into chat tools and runs each tool call as a blocking request on
 * a worker thread. generate_tools reads the listing and builds the tools; arun later hands a
 * call's arguments to the client's execute and unwraps the answer. The generator and its tools
 * share ownership of one client, so tools may outlive the generator.
 */
#include "platform/connectors/tool_generator.hpp"

#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"

namespace tarvo_connectors {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

// The base class is initialised first and still needs endpoint as the tool's name, so only the
// last initialiser may move it.
ConnectorEndpointTool::ConnectorEndpointTool(std::shared_ptr<TarvoConnector> connector, std::string app,
                                             std::string endpoint, std::string description,
                                             lc::ToolSchema args_schema)
    : lc::BaseTool(endpoint, std::move(description), std::move(args_schema)),
      connector_(std::move(connector)),
      app_(std::move(app)),
      endpoint_(std::move(endpoint)) {}

rt::Awaitable<rt::Value> ConnectorEndpointTool::arun(rt::Map args, lc::RunnableConfig) {
  // The closure owns its copies and a share of the client, so the worker reads nothing through
  // this tool.
  auto call = [connector = connector_, app = app_, endpoint = endpoint_, input = rt::Value(std::move(args))] {
    return connector->execute(app, endpoint, DEFAULT_MAX_ATTEMPTS, input).first;
  };
  rt::Value response = co_await rt::to_thread(std::move(call));
  // The answer may be any JSON value; a list, for instance, has no "data" to take and ends here.
  if (!response.is_map())
    throw rt::ValueError("Connector platform answered " + endpoint_ + " with a " + response.type_name() +
                         ", not an object");
  co_return response.get("data");
}

TARVOConnectorToolGenerator::TARVOConnectorToolGenerator(std::string api_base_url, std::string api_key,
                                                         std::string app_name, TarvoConnectorOptions options)
    : connector_(std::make_shared<TarvoConnector>(std::move(api_base_url), std::move(api_key), options)),
      app_name_(std::move(app_name)) {}

std::vector<lc::ToolPtr> TARVOConnectorToolGenerator::generate_tools() {
  std::vector<lc::ToolPtr> tools;
  for (const rt::Value& entry : connector_->list_endpoints(app_name_)) {
    const rt::Value name = entry.get("name");
    // One nameless entry fails the whole call, so no partial tool list is returned.
    if (!name.is_text() || name.as_text().empty())
      throw rt::ValueError("Connector platform listed an endpoint of '" + app_name_ + "' without a name");
    const rt::Value description = entry.get("description", "");
    const rt::Value schema = entry.get("input_schema");
    lc::ToolSchema args_schema =
        schema.is_map() ? lc::ToolSchema::from_json_schema(schema.as_map()) : lc::ToolSchema();
    tools.push_back(std::make_shared<ConnectorEndpointTool>(
        connector_, app_name_, name.as_text(), description.is_text() ? description.as_text() : "",
        std::move(args_schema)));
  }
  return tools;
}

}  // namespace tarvo_connectors
