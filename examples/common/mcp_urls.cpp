#include "examples/common/mcp_urls.hpp"

#include <CLI/CLI.hpp>

#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common {

namespace {

// "" for a SERVER=URL with an http(s) URL, else what is wrong with it.
std::string check_server_url(const std::string& value) {
  const std::size_t equals = value.find('=');
  if (equals == std::string::npos || equals == 0) return "expected SERVER=URL, got '" + value + "'";
  try {
    ornil::rt::parse_http_url(value.substr(equals + 1));
  } catch (const ornil::rt::ValueError&) {
    return "the URL of MCP server '" + value.substr(0, equals) + "' must be an absolute http(s) URL, got '" +
           value.substr(equals + 1) + "'";
  }
  return {};
}

}  // namespace

void McpUrls::add_option(CLI::App& app) {
  app.add_option("--mcp-url", given_,
                 "an MCP server of the program's table at another address, e.g. "
                 "playwright_tools=http://127.0.0.1:9000/mcp (repeatable; examples/run_offline passes its "
                 "stand-ins' this way)")
      ->type_name("SERVER=URL")
      // One value each time: an argument after it (a member's name) is not a second URL.
      ->allow_extra_args(false)
      ->check(check_server_url)
      ->each([this](const std::string& value) {
        const std::size_t equals = value.find('=');
        urls_[value.substr(0, equals)] = value.substr(equals + 1);
      });
}

}  // namespace ornil_agents::examples::common
