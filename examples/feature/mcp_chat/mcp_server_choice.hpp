// The MCP server the interactive chat talks to, chosen on its command line: by default the hosted
// server at HF_MCP_URL with the bearer token of TEST_HF_TOKEN, else one named by URL (streamable
// HTTP or SSE, with headers), by a command to spawn (stdio) or by a server table in a JSON file.
//
//   ServerChoice servers;
//   servers.add_options(app);              // [URL] --transport --header --command --arg --config
//   ... parse (combinations that cannot work are usage errors) ...
//   agent->add_mcp_server(servers.server_table());   // reads the token or the file now
//
// A header's value, the token's included, never appears in an error text: a bad --header is named
// by its position and what is wrong with it.
#pragma once

#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::mcp_chat {

// The hosted MCP server's address when HF_MCP_URL does not name another.
inline constexpr const char* DEFAULT_HF_MCP_URL = "https://huggingface.co/mcp";
// The name of the one server of a table built from the command line.
inline constexpr const char* SERVER_NAME = "mcp_server";

// $HF_MCP_URL when it is set and not empty, else DEFAULT_HF_MCP_URL.
std::string hf_mcp_url();

// {"mcp_server": {"url": hf_mcp_url(), "transport": "http", "headers": {"Authorization": "Bearer "
// + the token exactly as read}}}. RuntimeError "Missing required environment variables for MCP
// configuration: TEST_HF_TOKEN. Please set them before running the example." when TEST_HF_TOKEN is
// unset or empty.
ornil::rt::Map build_mcp_config_from_env();

// What "Name: value" gives: the name and the value without the blanks around it. ValueError saying
// what is wrong (no ":", a name that is no HTTP token, a line break in the value), never quoting
// the value.
std::pair<std::string, std::string> parse_header(const std::string& header);

class ServerChoice {
 public:
  // The positional URL, --transport http|sse|stdio, --header "Name: value" (repeatable),
  // --command CMD with --arg A (repeatable) and --config FILE. A URL excludes --command, a
  // command excludes --header, a file excludes all the others; --transport stdio needs --command
  // and the other transports a URL.
  void add_options(CLI::App& app);

  // The server table to register: the hosted server (build_mcp_config_from_env), the one server
  // "mcp_server" the options describe, or the file's table (mcp_configs::mcp_config_file: the
  // example server programs by name, a ValueError for a file that cannot be read, is not JSON or
  // holds no table). Reads the environment and the file now.
  ornil::rt::Map server_table() const;

 private:
  std::string url_;
  std::string transport_;
  std::vector<std::string> headers_;
  std::string command_;
  std::vector<std::string> args_;
  std::string config_file_;
};

}  // namespace ornil_agents::examples::mcp_chat
