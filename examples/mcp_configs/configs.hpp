// Configuration for MCP servers: the four ready-made server tables of the local agent examples,
// each for an agent's add_mcp_server.
//
//   agent->add_mcp_server(mcp_multi_server());
//   agent->add_mcp_server(mcp_config_stdio({.urls = {}, .servers_dir = "/opt/examples/bin"}));
//
// Each is read from its JSON file beside this header (mcp_config_sse.json, mcp_config_stdio.json,
// mcp_config_http.json, mcp_multi_server.json), server names, keys and order as written there:
//   mcp_config_sse    "playwright_tools": the browser-automation server over SSE
//   mcp_config_stdio  "weather_tools": mcp_server_stdio, spawned
//   mcp_config_http   "playwright_tools": the browser-automation server over streamable HTTP
//   mcp_multi_server  "sse_secretmsg": mcp_name at http://localhost:8123/sse; "stdio_time": mcp_time,
//                     spawned; "http_playwright_tools": the browser-automation server
// A stdio entry whose "command" names one of the example MCP server programs (mcp_server_http,
// mcp_server_sse, mcp_server_stdio, mcp_name, mcp_time) runs that program by its absolute path,
// never a file that PATH or the working directory happens to offer under that name. The
// browser-automation server the tables name at http://localhost:8931 ("/sse", "/mcp") is not part
// of this project: start one there yourself. mcp_name must already listen when a client connects.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "runtime/value/value.hpp"

namespace ornil_agents::examples::mcp_configs {

struct ConfigOptions {
  // Server name -> the URL to use in place of the file's (a server started on another port, as
  // the tests start theirs). KeyError for a name the table lacks or whose entry has no "url".
  std::map<std::string, std::string> urls = {};
  // The folder of the example server programs; empty: where this build put them.
  std::filesystem::path servers_dir = {};
};

// A server table of that form from any file: ValueError when it cannot be read, is not JSON or
// holds no JSON object; entries as written (add_mcp_server checks them), but for the example
// server programs' names and the URLs given, as above.
ornil::rt::Map mcp_config_file(const std::filesystem::path& file, const ConfigOptions& options = {});

ornil::rt::Map mcp_config_sse(const ConfigOptions& options = {});
ornil::rt::Map mcp_config_stdio(const ConfigOptions& options = {});
ornil::rt::Map mcp_config_http(const ConfigOptions& options = {});
ornil::rt::Map mcp_multi_server(const ConfigOptions& options = {});

// The folder the tables' files are read from, and where this build put the server programs.
std::filesystem::path configs_dir();
std::filesystem::path built_servers_dir();

}  // namespace ornil_agents::examples::mcp_configs
