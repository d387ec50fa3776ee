/*
 * Turns the chat's command-line options, or failing them the environment, into the server table
 * that the agent registers. Option parsing fills the fields of ServerChoice and rejects
 * combinations that cannot work, and server_table() then picks one source from whichever fields
 * are non-empty. It relies on those checks having run and does not repeat them, so parsing has to
 * come first. Headers pass through parse_header twice, once to validate and once to build the
 * table.
 */
#include "examples/feature/mcp_chat/mcp_server_choice.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/mcp_configs/configs.hpp"
#include "runtime/http/header_field.hpp"
#include "runtime/text/ascii.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::mcp_chat {

namespace rt = ornil::rt;

namespace {

constexpr const char* TOKEN_VARIABLE = "TEST_HF_TOKEN";

}  // namespace

std::string hf_mcp_url() {
  const char* url = std::getenv("HF_MCP_URL");
  // The pointer is tested before it is read, since getenv gives null for an unset variable; an
  // empty value counts as unset.
  return url && *url ? url : DEFAULT_HF_MCP_URL;
}

rt::Map build_mcp_config_from_env() {
  const char* token = std::getenv(TOKEN_VARIABLE);
  if (!token || !*token)
    throw rt::RuntimeError(std::string("Missing required environment variables for MCP configuration: ") +
                           TOKEN_VARIABLE + ". Please set them before running the example.");
  rt::Map server{{"url", hf_mcp_url()},
                 {"transport", "http"},
                 {"headers", rt::Value::map({{"Authorization", std::string("Bearer ") + token}})}};
  return rt::Map{{SERVER_NAME, std::move(server)}};
}

std::pair<std::string, std::string> parse_header(const std::string& header) {
  // Only the first colon separates, so a value may hold more: "X-Time: 10:30" gives "X-Time" and
  // "10:30".
  const std::size_t colon = header.find(':');
  if (colon == std::string::npos) throw rt::ValueError("expected 'Name: value', found no ':'");
  const std::string name = header.substr(0, colon);
  if (name.empty()) throw rt::ValueError("expected 'Name: value', found no name before the ':'");
  // The name is not stripped, so a blank before the colon, as in "X-Demo : yes", is refused here.
  if (!rt::valid_header_name(name))
    throw rt::ValueError("a header name is letters, digits and !#$%&'*+-.^_`|~ only");
  const std::string_view value = rt::ascii::strip_blanks(std::string_view(header).substr(colon + 1));
  if (!rt::valid_header_value(value))
    throw rt::ValueError("the value of header '" + name + "' holds a control character");
  return {name, std::string(value)};
}

void ServerChoice::add_options(CLI::App& app) {
  CLI::Option* url = app.add_option(
      "url", url_,
      "an MCP server's URL (streamable HTTP, or SSE with --transport sse); default: the hosted server");
  CLI::Option* transport = app.add_option("--transport", transport_,
                                          "how to reach the server: http (default for a URL), sse or stdio")
                               ->check(CLI::IsMember({"http", "sse", "stdio"}));
  CLI::Option* header = app.add_option("--header", headers_,
                                       "a header for every request to the URL, \"Name: value\" (repeatable)")
                            ->check(
                                [](const std::string& given) {
                                  // CLI11 takes an empty string as valid and any other as the
                                  // error text. The parsed pair is dropped, and headers_ keeps the
                                  // raw argument.
                                  try {
                                    parse_header(given);
                                    return std::string();
                                  } catch (const rt::ValueError& error) {
                                    return error.message();
                                  }
                                },
                                "\"Name: value\"");
  CLI::Option* command =
      app.add_option("--command", command_, "a program to spawn and talk to over stdio (found on PATH)");
  CLI::Option* arg =
      app.add_option("--arg", args_, "an argument of --command's program (repeatable)")->needs(command);
  CLI::Option* config =
      app.add_option("--config", config_file_, "a server table as JSON, as in examples/mcp_configs/");
  url->excludes(command);
  header->excludes(command);
  for (CLI::Option* other : {url, transport, header, command, arg}) config->excludes(other);
  // Runs once parsing is done, so the order of the options does not matter. It captures this, and
  // the options write into the fields, so the ServerChoice must stay alive and in place until the
  // parse ends.
  app.final_callback([this] {
    if (transport_ == "stdio" && command_.empty())
      throw CLI::ValidationError("--transport", "stdio needs --command");
    if (!transport_.empty() && transport_ != "stdio" && url_.empty())
      throw CLI::ValidationError("--transport", transport_ + " needs a server URL");
    if (!headers_.empty() && url_.empty()) throw CLI::ValidationError("--header", "needs a server URL");
  });
}

rt::Map ServerChoice::server_table() const {
  if (!config_file_.empty()) return mcp_configs::mcp_config_file(config_file_);
  rt::Map server;
  // The parse checks leave transport_ empty or "stdio" when a command is given, so the table can
  // state "stdio" outright.
  if (!command_.empty()) {
    rt::List args(args_.begin(), args_.end());
    server = rt::Map{{"command", command_}, {"args", std::move(args)}, {"transport", "stdio"}};
  } else if (!url_.empty()) {
    server = rt::Map{{"url", url_}, {"transport", transport_.empty() ? "http" : transport_}};
    if (!headers_.empty()) {
      rt::Map headers;
      for (const std::string& given : headers_) {
        auto [name, value] = parse_header(given);
        headers.set(std::move(name), std::move(value));
      }
      server.set("headers", std::move(headers));
    }
  } else {
    // Reached with no file, command or URL, so a missing token is an error only for the hosted
    // server.
    return build_mcp_config_from_env();
  }
  return rt::Map{{SERVER_NAME, std::move(server)}};
}

}  // namespace ornil_agents::examples::mcp_chat
