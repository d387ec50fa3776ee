// hello_world_google_adk_mcp: a Google ADK agent (the agent kit's, on "gemini-2.0-flash", at most
// five steps) whose only tools come from one MCP server answers one question; the members, one
// per transport and way of answering:
//
//   hello_world_google_adk_mcp http          the browser-automation server over streamable HTTP, arun
//   hello_world_google_adk_mcp http_stream   the same, arun_stream: the texts alone
//   hello_world_google_adk_mcp sse           the browser-automation server over SSE, arun
//   hello_world_google_adk_mcp sse_stream    the same, arun_stream
//   hello_world_google_adk_mcp stdio         the example forecast server, spawned: Monday's forecast, arun
//   hello_world_google_adk_mcp stdio_stream  the same, arun_stream
//
//   examples/run_offline hello_world_google_adk_mcp stdio   # the scripted model (Google format)
//
// The tables are those of examples/mcp_configs ("playwright_tools" at http://localhost:8931, a
// server you start; "weather_tools", this build's mcp_server_stdio); --mcp-url
// playwright_tools=URL puts the browser server elsewhere. The tools are taken over on the first
// run. The model's key is GOOGLE_API_KEY (--model MODEL or $DEMO_MODEL for another model, its
// provider's key). The agent reports a failed run, a server it cannot reach included, in its
// answer: the program prints it as the answer, then says why on standard error and exits 1. That
// line is all a failure shows: the library's log lines, one for each layer it passed, come with
// --verbose alone.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/mcp_urls.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/printed_stream.hpp"
#include "examples/common/reported_failure.hpp"
#include "examples/mcp_configs/configs.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace mcp_configs = ornil_agents::examples::mcp_configs;

namespace {

constexpr const char* PROGRAM = "hello_world_google_adk_mcp";
constexpr const char* KIT_MODEL = "gemini-2.0-flash";
constexpr const char* BROWSING_INSTRUCTION =
    "You are a helpful assistant that can use playwright tools to browse the web.\n"
    "        If a user ask something, you try to answer it by browsing the web via playwright tools\n"
    "        Do not ask for clarification, just answer to the best of your ability using playwright tools.";
constexpr const char* WEATHER_INSTRUCTION =
    "You are a helpful assistant that can provide weather forecasts.\n"
    "        For weather, specify the day in lowercase (e.g., 'monday').";
constexpr const char* STREAMED_WEATHER_INSTRUCTION =
    "You are a helpful assistant that can provide weather forecasts.\n"
    "        For weather, specify the day in lowercase (e.g., 'monday').\n"
    "        Explain your steps clearly for streaming demonstration.";
constexpr const char* TROPHIES_QUERY = "How many trophies did FC Barcelona win in 2024/2025 season?";
constexpr const char* WEATHER_QUERY = "What's the weather forecast for monday?";
// The website the trending-model query sends the agent to.
constexpr const char* MODEL_HUB_HOST = "huggingface.co";

// What a member needs from the command line: its model and its MCP table, with the addresses given.
struct Setup {
  std::string model;
  rt::Map table;
};

// The member's agent, no tools of its own, its MCP table added (nothing is connected until the
// first run).
std::shared_ptr<agent::GoogleADKAgent> mcp_agent(std::string name, std::string instruction, std::string model,
                                                 const rt::Map& table) {
  agent::GoogleADKAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  options.max_iterations = 5;
  auto kit_agent = std::make_shared<agent::GoogleADKAgent>(std::move(options));
  kit_agent->add_mcp_server(table);
  return kit_agent;
}

// arun, its output after `prefix`; the failure it reports noted.
rt::Awaitable<void> answer(agent::GoogleADKAgent& kit_agent, std::string query, const char* prefix,
                           common::ReportedFailure& failure) {
  rt::Map no_options;
  const rt::Map result = co_await kit_agent.arun(std::move(query), std::move(no_options));
  std::cout << prefix << rt::terminal_text(result.get("output").str()) << "\n";
  failure.note_kit_result(result);
}

// arun_stream, each item as it comes; the failure it reports noted.
rt::Awaitable<void> stream_items(agent::GoogleADKAgent& kit_agent, std::string query,
                                 common::ReportedFailure& failure) {
  rt::Map no_options;
  auto stream = kit_agent.arun_stream(std::move(query), std::move(no_options));
  co_await common::print_kit_items(std::move(stream), failure);
}

// The SSE and stdio members: a header, the query and what runs; the answer; an end line.
struct Framed {
  const char* name;         // "GoogleADKMCPSSE"
  const char* instruction;  // the browsing or a weather one
  const char* query;
  const char* transport;  // "SSE", "stdio"
  const char* end_line;   // "--- End of Google ADK MCP SSE Example ---"
};

rt::Awaitable<void> framed_run(Setup setup, Framed frame) {
  auto kit_agent = mcp_agent(frame.name, frame.instruction, std::move(setup.model), setup.table);
  std::cout << "--- Agent: " << frame.name << " ---\n";
  std::cout << "Query: " << frame.query << "\n";
  std::cout << "\nRunning arun with MCP " << frame.transport << " tools...\n";
  common::ReportedFailure failure;
  std::string query = frame.query;
  co_await answer(*kit_agent, std::move(query), "[arun] Final Response: ", failure);
  std::cout << frame.end_line << "\n";
  co_await kit_agent->cleanup();
  failure.raise_if_any();
}

rt::Awaitable<void> framed_stream_run(Setup setup, Framed frame) {
  auto kit_agent = mcp_agent(frame.name, frame.instruction, std::move(setup.model), setup.table);
  std::cout << "--- Agent: " << frame.name << " ---\n";
  std::cout << "Query: " << frame.query << "\n";
  std::cout << "\nRunning arun_stream with MCP " << frame.transport << " tools...\n";
  std::cout << "Streaming response:\n";
  common::ReportedFailure failure;
  std::string query = frame.query;
  co_await stream_items(*kit_agent, std::move(query), failure);
  std::cout << "\n" << frame.end_line << "\n";
  co_await kit_agent->cleanup();
  failure.raise_if_any();
}

}  // namespace

namespace ornil_agents::examples::hello_world_google_adk_mcp_http {

rt::Awaitable<void> main(Setup setup) {
  auto kit_agent = mcp_agent("GoogleADKMCPHTTP", BROWSING_INSTRUCTION, std::move(setup.model), setup.table);
  common::ReportedFailure failure;
  std::string query = "Who is the Winner of La Liga in 2024/2025 Season? Browse it.";
  co_await answer(*kit_agent, std::move(query), "Response: ", failure);
  co_await kit_agent->cleanup();
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_google_adk_mcp_http

namespace ornil_agents::examples::hello_world_google_adk_mcp_http_stream {

// The items alone: nothing before them, nothing after, not even a line end.
rt::Awaitable<void> main(Setup setup) {
  auto kit_agent =
      mcp_agent("GoogleADKMCPHTTPStream", BROWSING_INSTRUCTION, std::move(setup.model), setup.table);
  common::ReportedFailure failure;
  std::string query =
      std::string("Go to ") + MODEL_HUB_HOST +
      ", and then browse to the number 1 trending model page to find the abstract of the model";
  co_await stream_items(*kit_agent, std::move(query), failure);
  co_await kit_agent->cleanup();
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_google_adk_mcp_http_stream

namespace ornil_agents::examples::hello_world_google_adk_mcp_sse {

rt::Awaitable<void> main(Setup setup) {
  const Framed frame{"GoogleADKMCPSSE", BROWSING_INSTRUCTION, TROPHIES_QUERY, "SSE",
                     "--- End of Google ADK MCP SSE Example ---"};
  co_await framed_run(std::move(setup), frame);
}

}  // namespace ornil_agents::examples::hello_world_google_adk_mcp_sse

namespace ornil_agents::examples::hello_world_google_adk_mcp_sse_stream {

rt::Awaitable<void> main(Setup setup) {
  const Framed frame{"GoogleADKMCPSSEStream", BROWSING_INSTRUCTION, TROPHIES_QUERY, "SSE",
                     "--- End of Google ADK MCP SSE Streaming Example ---"};
  co_await framed_stream_run(std::move(setup), frame);
}

}  // namespace ornil_agents::examples::hello_world_google_adk_mcp_sse_stream

namespace ornil_agents::examples::hello_world_google_adk_mcp_stdio {

rt::Awaitable<void> main(Setup setup) {
  const Framed frame{"GoogleADKMCPStdio", WEATHER_INSTRUCTION, WEATHER_QUERY, "stdio",
                     "--- End of Google ADK MCP Stdio Example ---"};
  co_await framed_run(std::move(setup), frame);
}

}  // namespace ornil_agents::examples::hello_world_google_adk_mcp_stdio

namespace ornil_agents::examples::hello_world_google_adk_mcp_stdio_stream {

rt::Awaitable<void> main(Setup setup) {
  const Framed frame{"GoogleADKMCPStdioStream", STREAMED_WEATHER_INSTRUCTION, WEATHER_QUERY, "stdio",
                     "--- End of Google ADK MCP Stdio Streaming Example ---"};
  co_await framed_stream_run(std::move(setup), frame);
}

}  // namespace ornil_agents::examples::hello_world_google_adk_mcp_stdio_stream

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A Google ADK agent with the tools of one MCP server, over streamable HTTP, SSE or stdio"};
  common::ModelChoice models;
  models.add_options(app);
  common::McpUrls mcp_urls;
  mcp_urls.add_option(app);
  using Table = rt::Map (*)(const mcp_configs::ConfigOptions&);
  const auto table = [&](Table of) { return of({.urls = mcp_urls.urls()}); };
  using Run = rt::Awaitable<void> (*)(Setup);
  // Before anything runs: the model's key, and the member's table taking the addresses given (a
  // server it lacks is refused).
  const auto member = [&](std::string name, std::string shows, Table of, Run run) {
    return common::Member{std::move(name), std::move(shows),
                          [&, of] {
                            models.require_kit_keys({KIT_MODEL});
                            table(of);
                          },
                          [&, of, run] {
                            rt::run(run(Setup{models.kit_model(KIT_MODEL), table(of)}));
                          }};
  };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {member("http", "streamable HTTP to the browser server, arun: the \"Response: \" line",
              mcp_configs::mcp_config_http, examples::hello_world_google_adk_mcp_http::main),
       member("http_stream", "streamable HTTP to the browser server, arun_stream: the texts alone",
              mcp_configs::mcp_config_http, examples::hello_world_google_adk_mcp_http_stream::main),
       member("sse", "SSE to the browser server, arun: the answer between a header and an end line",
              mcp_configs::mcp_config_sse, examples::hello_world_google_adk_mcp_sse::main),
       member("sse_stream",
              "SSE to the browser server, arun_stream: the texts between a header and an end line",
              mcp_configs::mcp_config_sse, examples::hello_world_google_adk_mcp_sse_stream::main),
       member("stdio",
              "the forecast server over stdio, arun: Monday's forecast between a header and an end line",
              mcp_configs::mcp_config_stdio, examples::hello_world_google_adk_mcp_stdio::main),
       member("stdio_stream", "the forecast server over stdio, arun_stream: the texts, framed likewise",
              mcp_configs::mcp_config_stdio, examples::hello_world_google_adk_mcp_stdio_stream::main)},
      common::LibraryLogs::none);
}
