// The MCP types of the tools library that the client facade and its framework adapters are declared
// in: the facade's base with its server table, a server's configuration, a tool and a resource.
#pragma once

#include <optional>
#include <string>

#include "platform/mcp/types/tool.hpp"
#include "platform/mcp/types/wire.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

// One server's entry of the server table, read as a plain mapping (keys with defaults).
using MCPConfiguration = rt::Map;

// A tool as a server lists it.
using MCPTool = Tool;

// The base of the MCP client facade: it keeps the server table, a map from server name to that
// server's MCPConfiguration, as it was given (the caller's own map, not a copy). Its keys are read in
// order: the first is the default server.
class MCPClient {
 public:
  // rt::TypeError when servers is not a map.
  explicit MCPClient(rt::Value servers);
  virtual ~MCPClient() = default;

  rt::Map& servers() const { return servers_.as_map(); }
  // The table as given, for handing on unchanged.
  const rt::Value& servers_value() const noexcept { return servers_; }

 private:
  rt::Value servers_;
};

// The annotations of an MCPResource: the server that holds it, and whatever else the caller put there.
struct MCPResourceAnnotations : rt::Record<MCPResourceAnnotations> {
  std::optional<std::string> server;
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// A resource description handed to a framework adapter's resource reader.
struct MCPResource : rt::Record<MCPResource> {
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  std::optional<MCPResourceAnnotations> annotations;
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::mcp
