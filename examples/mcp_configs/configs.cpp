/*
 * Loads a table of MCP servers from a JSON file and fits it to the current build and caller.
 * mcp_config_file does the work: it parses the file, turns the names of known example programs
 * into full paths, then applies the caller's URL replacements. The four named functions only pick
 * a file in configs_dir() and pass their options on. Nothing is cached, so every call reads its
 * file again, and any problem found here is thrown before a table is returned.
 */
#include "examples/mcp_configs/configs.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::mcp_configs {

namespace rt = ornil::rt;

namespace {

// The example server programs a stdio entry may name.
constexpr std::array<std::string_view, 5> SERVER_PROGRAMS{"mcp_server_http", "mcp_server_sse",
                                                          "mcp_server_stdio", "mcp_name", "mcp_time"};

// The match is exact: "mcp_time" counts, while "./mcp_time" does not and stays as written. The
// type is checked first, so a command that is not text is simply no match.
bool names_a_server_program(const rt::Value& command) {
  if (!command.is_text()) return false;
  for (std::string_view program : SERVER_PROGRAMS)
    if (command.as_text() == program) return true;
  return false;
}

}  // namespace

rt::Map mcp_config_file(const std::filesystem::path& file, const ConfigOptions& options) {
  const std::string file_name = file.filename().string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw rt::ValueError("cannot read the MCP configuration " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  rt::Value table;
  try {
    table = rt::parse_json(text.str());
  } catch (const rt::ValueError& error) {
    throw rt::ValueError("the MCP configuration " + file.string() + " is not JSON: " + error.message());
  }
  if (!table.is_map())
    throw rt::ValueError("the MCP configuration " + file.string() + " holds no server table");

  const std::filesystem::path servers =
      options.servers_dir.empty() ? built_servers_dir() : options.servers_dir;
  for (auto& [name, entry] : table.as_map()) {
    if (!entry.is_map()) continue;  // add_mcp_server says what is wrong with it
    rt::Map& server = entry.as_map();
    // With servers_dir "/opt/examples/bin", "mcp_time" becomes "/opt/examples/bin/mcp_time". The
    // new path is fully built from the old command before set replaces it.
    if (const rt::Value* command = server.find("command"); command && names_a_server_program(*command))
      server.set("command", (servers / command->as_text()).string());
  }
  // Replacements only change entries that already have a url. A misspelt name throws instead of
  // adding a server, and so does naming an entry that is spawned by command alone.
  for (const auto& [name, url] : options.urls) {
    rt::Value* entry = table.as_map().find(name);
    if (!entry) throw rt::KeyError("no server '" + name + "' in " + file_name);
    if (!entry->is_map() || !entry->as_map().contains("url"))
      throw rt::KeyError("server '" + name + "' of " + file_name + " has no url");
    entry->as_map().set("url", url);
  }
  return table.as_map();
}

// Both folders are fixed at compile time. ConfigOptions::servers_dir overrides the second per
// call; a table kept elsewhere goes through mcp_config_file.
std::filesystem::path configs_dir() { return ORNIL_MCP_CONFIGS_DIR; }
std::filesystem::path built_servers_dir() { return ORNIL_MCP_SERVERS_DIR; }

rt::Map mcp_config_sse(const ConfigOptions& options) {
  return mcp_config_file(configs_dir() / "mcp_config_sse.json", options);
}
rt::Map mcp_config_stdio(const ConfigOptions& options) {
  return mcp_config_file(configs_dir() / "mcp_config_stdio.json", options);
}
rt::Map mcp_config_http(const ConfigOptions& options) {
  return mcp_config_file(configs_dir() / "mcp_config_http.json", options);
}
rt::Map mcp_multi_server(const ConfigOptions& options) {
  return mcp_config_file(configs_dir() / "mcp_multi_server.json", options);
}

}  // namespace ornil_agents::examples::mcp_configs
