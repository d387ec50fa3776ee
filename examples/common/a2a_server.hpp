// The command every example A2A server runs: --host and --port, the start line, the card, the
// agent, the bound port, the A2A routes, the configured line, "listening on", then serving until
// SIGINT or SIGTERM.
//
//   CLI::App app{"Runs the LangGraph Weather A2A server."};
//   ModelChoice models;
//   models.add_options(app);
//   return run_a2a_server(app, argc, argv, "hello_world_a2a_langgraph_server", {.port = 8001},
//                         {{"plain", "Runs the LangGraph Weather A2A server.", check_keys,
//                           {SERVER_AGENT_NAME, [] { return weather_card(...); },
//                            [&] { return weather_agent(models); }}}});
//
// --host (default "localhost") and --port (the address's port by default) come before the member
// runs, as members.hpp runs one.
// Logged on the program's logger (JSON lines on standard error, at INFO whatever the library's
// level): "Starting <agent name> on http://<host>:<port>" with the options as given, then, once
// the agent is built and the port bound, the configured lines (by default "A2A application
// configured. Starting Uvicorn server...").
// The card's url is "http://<host>:<bound port>", the host as given (also "0.0.0.0"), so port 0
// names the free port the server took. Printed: "listening on http://<host>:<bound port>" once it
// serves, which examples/run_offline waits for. The server adds no routes of its own and no
// authentication: it is the agent's to_a2a application, every A2A method of it.
//
// A set-up that cannot work (an agent that cannot be built, a port in use, a host that names no
// address) is a SetupFailure (program.hpp): its one line and exit 2, after the start line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/agent/base_agent.hpp"
#include "platform/a2a/types/agent_card.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

struct A2AServerAddress {
  std::string host = "localhost";
  std::uint16_t port = 0;  // the program's default before parsing
};

// --host ("Host to bind the server to.") and --port ("Port to bind the server to."), with the
// address's values as defaults; a port that is no integer from 0 to 65535 is a usage error.
void add_a2a_server_options(CLI::App& app, A2AServerAddress& address);

struct A2AServer {
  std::string agent_name;  // SERVER_AGENT_NAME
  // The card without its url, which the server fills in once bound.
  std::function<ornil::a2a::AgentCard()> card;
  std::function<std::shared_ptr<agent::BaseAgent>()> agent;
  // Logged in order once the routes are installed, before serving.
  std::vector<std::string> configured_lines = {"A2A application configured. Starting Uvicorn server..."};
};

// Runs the command above to its end (a signal), logging on the program's logger; raises
// SetupFailure as above.
void serve_a2a(const A2AServerAddress& address, const std::string& program, const A2AServer& server);

// A member of a server program (members.hpp): its check, then the server it serves.
struct A2AServerMember {
  std::string name;
  std::string shows;            // its line in --help
  std::function<void()> check;  // keys, settings (none: nothing to check)
  A2AServer server;
};

// Adds --host and --port (`address` giving their defaults) to `app`, parses the command line and
// serves the member it names; gives the exit status (program.hpp).
int run_a2a_server(CLI::App& app, int argc, char** argv, const std::string& program, A2AServerAddress address,
                   const std::vector<A2AServerMember>& members);

// The skill of an example card, its fields in the order the cards give them.
ornil::a2a::AgentSkill card_skill(std::string id, std::string name, std::string description,
                                  std::vector<std::string> examples, std::vector<std::string> tags);
// An example card: version "1.0.0", text in and out, streaming, the skills, and the card-level
// tags as the extra key "tags" (kept by the card, published after the declared fields).
ornil::a2a::AgentCard example_card(std::string name, std::string description,
                                   std::vector<ornil::a2a::AgentSkill> skills, std::vector<std::string> tags);

}  // namespace ornil_agents::examples::common
