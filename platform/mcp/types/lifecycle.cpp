/*
 * Settles the protocol version and builds and reads the two halves of the initialize exchange. A
 * client sends what make_initialize_params gives and hands the reply to read_initialize_result,
 * which validates it and then passes its version through accept_protocol_version; a server picks
 * its answer with choose_protocol_version. Both sides look in the same list.
 */
#include "platform/mcp/types/lifecycle.hpp"

#include <algorithm>

#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {

// Matches the whole string and does not compare dates, so a version newer than the list is as
// unsupported as a misspelt one.
bool is_supported_protocol_version(std::string_view version) {
  return std::find(SUPPORTED_PROTOCOL_VERSIONS.begin(), SUPPORTED_PROTOCOL_VERSIONS.end(), version) !=
         SUPPORTED_PROTOCOL_VERSIONS.end();
}

std::string accept_protocol_version(std::string_view server_version) {
  if (!is_supported_protocol_version(server_version))
    throw rt::RuntimeError("Unsupported protocol version from the server: " + rt::utf8::excerpt(server_version));
  return std::string(server_version);
}

// An unknown offer is not an error here: "2024-11-05" comes back unchanged, while one that is not
// listed, even an empty one, gets "2025-06-18".
std::string choose_protocol_version(std::string_view client_version) {
  return std::string(is_supported_protocol_version(client_version) ? client_version
                                                                   : LATEST_PROTOCOL_VERSION);
}

void InitializeRequestParams::describe(rt::FieldTable& f) {
  f.field("protocolVersion", &InitializeRequestParams::protocol_version).required();
  f.field("capabilities", &InitializeRequestParams::capabilities).required();
  f.field("clientInfo", &InitializeRequestParams::client_info).required();
}

void InitializeResult::describe(rt::FieldTable& f) {
  f.field("protocolVersion", &InitializeResult::protocol_version).required();
  f.field("capabilities", &InitializeResult::capabilities).required();
  f.field("serverInfo", &InitializeResult::server_info).required();
  f.field("instructions", &InitializeResult::instructions);
  f.field("_meta", &InitializeResult::meta);
}

Implementation default_client_info() {
  Implementation info;
  info.name = "ornil-mcp";
  info.version = "0.1.0";
  return info;
}

InitializeRequestParams make_initialize_params(Implementation client_info, ClientCapabilities capabilities) {
  InitializeRequestParams params;
  params.protocol_version = std::string(LATEST_PROTOCOL_VERSION);
  params.capabilities = std::move(capabilities);
  params.client_info = std::move(client_info);
  return params;
}

InitializeResult read_initialize_result(const rt::Value& result) {
  // Shape first, version second: a malformed result raises its validation error before the version
  // is looked at.
  InitializeResult read = from_value<InitializeResult>(result);
  read.protocol_version = accept_protocol_version(read.protocol_version);
  return read;
}

}  // namespace ornil::mcp
