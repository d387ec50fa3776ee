/*
 * Takes a host and port from the command line to a running A2A server that stays up until a signal
 * comes. run_a2a_server binds the options and wraps each server as a member; the member that runs
 * calls serve_a2a, which makes the card and the agent and then hands both to the serve coroutine.
 * There the port is bound first, since the card's url needs the real port and the routes need the
 * finished card.
 */
#include "examples/common/a2a_server.hpp"

#include <chrono>
#include <csignal>
#include <iostream>
#include <utility>

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "examples/common/bind_address.hpp"
#include "examples/common/members.hpp"
#include "examples/common/program.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
namespace asio = boost::asio;

namespace {

// Address, card and configured lines come by value, so the coroutine's frame owns them across its
// suspensions; the logger is a reference and must outlive the run.
rt::Awaitable<void> serve(std::shared_ptr<agent::BaseAgent> agent, a2a::AgentCard card,
                          A2AServerAddress address, rt::logging::Logger& logger,
                          std::vector<std::string> configured_lines) {
  auto executor = co_await asio::this_coro::executor;
  // Caught from before the announcement: a signal sent once the address is known stops the server.
  asio::signal_set signals(executor, SIGINT, SIGTERM);
  rt::HttpServerOptions options;
  options.host = bind_address(address.host);
  options.port = address.port;
  rt::HttpServer http(executor, options);
  std::uint16_t bound = 0;
  try {
    bound = http.start();
  } catch (...) {
    throw SetupFailure("cannot serve on " + rt::host_port(address.host, address.port) + ": " +
                       rt::error_text(rt::current_ordinary_error()));
  }
  // Only the socket uses bind_address's result; the url keeps the host as typed. With "localhost"
  // and port 0, a socket bound to 49152 is published as localhost:49152.
  const std::string url = rt::http_origin(address.host, bound);
  card.url = url;
  agent->to_a2a(std::move(card)).install(http);
  for (const std::string& line : configured_lines) logger.info(line);
  // std::endl flushes, so a process reading this through a pipe gets the line at once.
  std::cout << "listening on " << url << std::endl;

  co_await signals.async_wait(asio::use_awaitable);
  co_await http.stop(std::chrono::seconds(1));
}

}  // namespace

// The defaults shown in --help are captured here, so the address must already hold the program's
// own port when this is called.
void add_a2a_server_options(CLI::App& app, A2AServerAddress& address) {
  app.add_option("--host", address.host, "Host to bind the server to.")->capture_default_str();
  app.add_option("--port", address.port, "Port to bind the server to.")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
}

void serve_a2a(const A2AServerAddress& address, const std::string& program, const A2AServer& server) {
  rt::logging::Logger& logger = program_logger(program);
  logger.info("Starting " + server.agent_name + " on " + rt::http_origin(address.host, address.port));
  // Made outside the try: an exception from card() passes on unchanged, while one from agent()
  // becomes a SetupFailure.
  a2a::AgentCard card = server.card();
  std::shared_ptr<agent::BaseAgent> agent;
  try {
    agent = server.agent();
  } catch (...) {
    throw SetupFailure(rt::error_text(rt::current_ordinary_error()));
  }
  rt::run(serve(std::move(agent), std::move(card), address, logger, server.configured_lines));
}

int run_a2a_server(CLI::App& app, int argc, char** argv, const std::string& program, A2AServerAddress address,
                   const std::vector<A2AServerMember>& members) {
  // The options write into this function's own copy of the address, which the members' lambdas
  // read only when run, after parsing.
  add_a2a_server_options(app, address);
  std::vector<Member> runs;
  // The lambdas hold references to the address, the program name and the member, so they must not
  // be kept beyond this call.
  for (const A2AServerMember& member : members)
    runs.push_back({member.name, member.shows, member.check,
                    [&address, &program, &member] { serve_a2a(address, program, member.server); }});
  return run_member(app, argc, argv, program, runs);
}

a2a::AgentSkill card_skill(std::string id, std::string name, std::string description,
                           std::vector<std::string> examples, std::vector<std::string> tags) {
  a2a::AgentSkill skill;
  skill.id = std::move(id);
  skill.name = std::move(name);
  skill.description = std::move(description);
  skill.examples = std::move(examples);
  skill.tags = std::move(tags);
  return skill;
}

a2a::AgentCard example_card(std::string name, std::string description, std::vector<a2a::AgentSkill> skills,
                            std::vector<std::string> tags) {
  a2a::AgentCard card;
  card.name = std::move(name);
  card.description = std::move(description);
  card.version = "1.0.0";
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  card.capabilities.streaming = true;
  card.skills = std::move(skills);
  rt::List tag_list;
  for (std::string& tag : tags) tag_list.push_back(rt::Value(std::move(tag)));
  card.extras().set("tags", rt::Value(std::move(tag_list)));
  return card;
}

}  // namespace ornil_agents::examples::common
