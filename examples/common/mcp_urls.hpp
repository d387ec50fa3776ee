// --mcp-url SERVER=URL, repeatable: a server of the program's MCP table at another address (a
// stand-in on a free port, a server of your own), passed on to the example tables as their
// ConfigOptions::urls.
//
//   McpUrls mcp_urls;
//   mcp_urls.add_option(app);
//   ... parse ...
//   agent->add_mcp_server(mcp_configs::mcp_config_sse({.urls = mcp_urls.urls()}));
//
// A value without "=", without a server name or whose URL is not an absolute http(s) URL is refused
// while the command line is read (exit 2, program.hpp); naming the same server again replaces its
// URL. Whether the table has that server is the table's to say (a KeyError).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

class McpUrls {
 public:
  void add_option(CLI::App& app);

  // Server name to URL, the last one given for each.
  const std::map<std::string, std::string>& urls() const noexcept { return urls_; }

 private:
  std::vector<std::string> given_;
  std::map<std::string, std::string> urls_;
};

}  // namespace ornil_agents::examples::common
