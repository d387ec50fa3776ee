// demo_server: a ReAct agent with two tools (get_weather, get_local_time), streaming its answer
// token by token, published over A2A.
//
//   demo_server --host 127.0.0.1 --port 0 --model openai-compatible/fake-model@http://127.0.0.1:8099/v1
//   demo_server --model openai/gpt-4o-mini          # the key from OPENAI_API_KEY
//
// Prints "listening on http://HOST:PORT" once it serves (the agent card's url is that address) and
// runs until SIGINT or SIGTERM. The model's key comes from the credential lookup (the provider's
// environment variable). Bad options, a model without a key or an agent that cannot be built:
// one line on standard error, exit 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "examples/demo/demo_agent.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/credentials/manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agents = ornil_agents::agent;
using ornil_agents::credentials::CredentialsManager;

namespace {

int setup_error(const std::string& problem) {
  std::cerr << "demo_server: " << problem << std::endl;
  return 2;
}

std::shared_ptr<agents::LangGraphReactAgent> build_agent(const std::string& model, const std::string& key) {
  agents::ReactAgentOptions options = demo::demo_agent_options();
  options.model = model;
  options.config = rt::Map{{"lm_credentials", key}};
  return agents::make_agent<agents::LangGraphReactAgent>(std::move(options));
}

rt::Awaitable<int> serve(std::shared_ptr<agents::LangGraphReactAgent> agent, std::string host,
                         std::uint16_t port) {
  auto executor = co_await boost::asio::this_coro::executor;
  rt::HttpServerOptions options;
  options.host = host;
  options.port = port;
  rt::HttpServer http(executor, options);
  const std::uint16_t bound = http.start();
  const std::string url = rt::http_origin(host, bound);
  agent->to_a2a(demo::demo_card(url + "/")).install(http);
  std::cout << "listening on " << url << std::endl;

  boost::asio::signal_set signals(executor, SIGINT, SIGTERM);
  co_await signals.async_wait(boost::asio::use_awaitable);
  co_await http.stop(std::chrono::seconds(1));
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The demo weather agent, served over A2A"};
  std::string host = "127.0.0.1";
  std::uint16_t port = 8000;
  std::string model;
  if (const char* from_env = std::getenv("DEMO_MODEL")) model = from_env;
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--model", model, "model id, e.g. openai/gpt-4o-mini (default: $DEMO_MODEL)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return setup_error(e.what());
  }
  if (model.empty()) return setup_error("no model: pass --model or set DEMO_MODEL");

  std::string key;
  try {
    key = CredentialsManager::require_credentials(model);
  } catch (const rt::ValueError& e) {
    return setup_error(e.what());
  }
  std::shared_ptr<agents::LangGraphReactAgent> agent;
  try {
    agent = build_agent(model, key);
  } catch (const std::exception& e) {
    return setup_error("cannot build the agent: " + std::string(e.what()));
  }
  try {
    return rt::run(serve(std::move(agent), std::move(host), port));
  } catch (const std::exception& e) {
    return setup_error("cannot serve on " + rt::host_port(host, port) + ": " + e.what());
  }
}
