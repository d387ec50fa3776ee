/*
 * Rejects a non-map server table at construction and registers the resource records' fields by
 * name.
 */
#include "platform/mcp/client/tools_library.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::mcp {

MCPClient::MCPClient(rt::Value servers) : servers_(std::move(servers)) {
  // Tests the member, since the parameter is already moved from; servers() later calls as_map()
  // without checking.
  if (!servers_.is_map())
    throw rt::TypeError("The MCP server table must be a mapping, not " + servers_.type_name());
}

void MCPResourceAnnotations::describe(rt::FieldTable& f) {
  f.field("server", &MCPResourceAnnotations::server);
}

void MCPResource::describe(rt::FieldTable& f) {
  // Only uri is required; the other members are optionals.
  f.field("uri", &MCPResource::uri).required();
  f.field("name", &MCPResource::name);
  f.field("description", &MCPResource::description);
  f.field("mime_type", &MCPResource::mime_type);
  f.field("annotations", &MCPResource::annotations);
}

}  // namespace ornil::mcp
