// The initialize exchange: protocol versions, what the client sends and what it reads back.
//
// The client offers the newest version it speaks; the server answers with that version when it speaks
// it too, or with one of its own. The client goes on with any version it speaks and refuses others.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mcp/types/capabilities.hpp"
#include "platform/mcp/types/wire.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

inline constexpr std::string_view LATEST_PROTOCOL_VERSION = "2025-06-18";
// Every version this layer speaks, newest first.
inline constexpr std::array<std::string_view, 3> SUPPORTED_PROTOCOL_VERSIONS = {"2025-06-18", "2025-03-26",
                                                                                "2024-11-05"};

bool is_supported_protocol_version(std::string_view version);

// Client side: the version to go on with, given the server's answer to our offer: the answer itself
// when we speak it; otherwise rt::RuntimeError "Unsupported protocol version from the server: {v}".
std::string accept_protocol_version(std::string_view server_version);

// Server side: the version to answer a client's offer with: the offer when we speak it, else our newest.
std::string choose_protocol_version(std::string_view client_version);

// Params of the initialize request.
struct InitializeRequestParams : rt::Record<InitializeRequestParams> {
  std::string protocol_version;  // "protocolVersion"
  ClientCapabilities capabilities;
  Implementation client_info;  // "clientInfo"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// The server's answer to initialize.
struct InitializeResult : rt::Record<InitializeResult> {
  std::string protocol_version;  // "protocolVersion"
  ServerCapabilities capabilities;
  Implementation server_info;  // "serverInfo"
  std::optional<std::string> instructions;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// How this client names itself when the caller gives no name.
Implementation default_client_info();

// What the client sends: the newest version, its capabilities (none by default) and its name.
InitializeRequestParams make_initialize_params(Implementation client_info = default_client_info(),
                                               ClientCapabilities capabilities = {});

// Reads the result of initialize: rt::ValidationError when it is not an initialize result, and
// accept_protocol_version's error when the server chose a version we do not speak.
InitializeResult read_initialize_result(const rt::Value& result);

}  // namespace ornil::mcp
