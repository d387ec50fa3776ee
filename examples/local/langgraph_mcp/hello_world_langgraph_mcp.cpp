// hello_world_langgraph_mcp: a LangGraph agent whose only tools come from one MCP server answers
// "What's the weather forecast for monday?"; the members, one per transport and way of answering:
//
//   hello_world_langgraph_mcp http          the browser-automation server over streamable HTTP, arun
//   hello_world_langgraph_mcp http_stream   the same, arun_stream: the answer's texts alone
//   hello_world_langgraph_mcp sse           the browser-automation server over SSE, arun
//   hello_world_langgraph_mcp sse_stream    the same, arun_stream, then the text collected
//   hello_world_langgraph_mcp stdio         the example forecast server, spawned, arun
//   hello_world_langgraph_mcp stdio_stream  the same, arun_stream, then the text collected
//
//   examples/run_offline hello_world_langgraph_mcp sse_stream   # the scripted model, the everything server
//
// The tables are those of examples/mcp_configs ("playwright_tools" at http://localhost:8931, a
// server you start; "weather_tools", this build's mcp_server_stdio); --mcp-url
// playwright_tools=URL puts the browser server elsewhere. The tools are registered on the first
// run; a server that cannot be reached fails it ("MCP tool initialization failed"). The chat model
// is ChatOpenAI "gpt-4.1" at temperature 0 (OPENAI_API_KEY; --model MODEL or $DEMO_MODEL for
// another OpenAI model). A stream that ends in failure still prints what it prints, then the
// program says why on standard error and exits 1. That line is all a failure shows: the library's
// log lines, one for each layer it passed, come with --verbose alone.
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
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace mcp_configs = ornil_agents::examples::mcp_configs;

namespace {

constexpr const char* PROGRAM = "hello_world_langgraph_mcp";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";  // ChatOpenAI "gpt-4.1"
constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can provide weather forecasts.\n"
    "        For weather, specify the day in lowercase (e.g., 'monday').";
constexpr const char* QUERY = "What's the weather forecast for monday?";

// What a member needs from the command line: its model and its MCP table, with the addresses given.
struct Setup {
  std::shared_ptr<ornil::lc::BaseChatModel> model;
  rt::Map table;
};

// The member's agent, its one MCP server added (nothing is connected until the first run).
// `empty_tools`: tools given as an empty list; otherwise left out.
std::shared_ptr<agent::LangGraphAgent> mcp_agent(std::string name,
                                                 std::shared_ptr<ornil::lc::BaseChatModel> model,
                                                 bool empty_tools, const rt::Map& table) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = INSTRUCTION;
  options.model = std::move(model);
  if (empty_tools) options.tools = rt::Value::list({});
  auto weather_agent = agent::make_agent<agent::LangGraphAgent>(std::move(options));
  weather_agent->add_mcp_server(table);
  return weather_agent;
}

// The plain members: arun, then the "Response: " line; `query_lines`: the empty line and the query
// line before it.
rt::Awaitable<void> plain_run(Setup setup, bool query_lines) {
  auto weather_agent = mcp_agent("langgraph_mcp_example", std::move(setup.model), query_lines, setup.table);
  if (query_lines) std::cout << "\nQuery: " << QUERY << "\n";
  std::string query = QUERY;
  rt::Map no_options;
  const rt::Map result = co_await weather_agent->arun(std::move(query), std::move(no_options));
  std::cout << "Response: " << rt::terminal_text(result.get("output").str()) << "\n";
  co_await weather_agent->cleanup();
}

// The SSE and stdio streamed members: the query and "Streaming response:" first, the texts as they
// come in the thread "langgraph_mcp_stream_example", then the text collected.
rt::Awaitable<void> collected_stream_run(Setup setup) {
  auto weather_agent = mcp_agent("langgraph_mcp_stream_example", std::move(setup.model), true, setup.table);
  std::cout << "\nQuery: " << QUERY << "\n";
  std::cout << "Streaming response:\n";
  rt::Map kwargs{{"configurable", rt::Value::map({{"thread_id", "langgraph_mcp_stream_example"}})}};
  auto stream = weather_agent->arun_stream(QUERY, std::move(kwargs));
  common::ReportedFailure failure;
  // The tool outputs and the error are not printed.
  const std::string collected = co_await common::print_text_items(std::move(stream), failure);
  std::cout << "\nFull response collected: " << rt::terminal_text(collected) << "\n";
  co_await weather_agent->cleanup();
  failure.raise_if_any();
}

}  // namespace

namespace ornil_agents::examples::hello_world_langgraph_mcp_http {

// Demonstrates the LangGraphAgent with MCP tools via Streamable HTTP transport.
rt::Awaitable<void> main(Setup setup) { co_await plain_run(std::move(setup), false); }

}  // namespace ornil_agents::examples::hello_world_langgraph_mcp_http

namespace ornil_agents::examples::hello_world_langgraph_mcp_http_stream {

// Demonstrates the LangGraphAgent with MCP tools via Streamable HTTP transport and streaming
// capabilities: the texts alone, nothing before or after them.
rt::Awaitable<void> main(Setup setup) {
  auto weather_agent = mcp_agent("langgraph_mcp_stream_example", std::move(setup.model), false, setup.table);
  rt::Map no_options;
  auto stream = weather_agent->arun_stream(QUERY, std::move(no_options));
  common::ReportedFailure failure;
  co_await common::print_text_items(std::move(stream), failure);
  co_await weather_agent->cleanup();
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_langgraph_mcp_http_stream

namespace ornil_agents::examples::hello_world_langgraph_mcp_sse {

// Demonstrates the LangGraphAgent with MCP tools via SSE transport.
rt::Awaitable<void> main(Setup setup) { co_await plain_run(std::move(setup), true); }

}  // namespace ornil_agents::examples::hello_world_langgraph_mcp_sse

namespace ornil_agents::examples::hello_world_langgraph_mcp_sse_stream {

// Demonstrates the LangGraphAgent with MCP tools via SSE transport and streaming capabilities.
rt::Awaitable<void> main(Setup setup) { co_await collected_stream_run(std::move(setup)); }

}  // namespace ornil_agents::examples::hello_world_langgraph_mcp_sse_stream

namespace ornil_agents::examples::hello_world_langgraph_mcp_stdio {

// Demonstrates the LangGraphAgent with MCP tools via stdio transport.
rt::Awaitable<void> main(Setup setup) { co_await plain_run(std::move(setup), true); }

}  // namespace ornil_agents::examples::hello_world_langgraph_mcp_stdio

namespace ornil_agents::examples::hello_world_langgraph_mcp_stdio_stream {

// Demonstrates the LangGraphAgent with MCP tools via stdio transport and streaming.
rt::Awaitable<void> main(Setup setup) { co_await collected_stream_run(std::move(setup)); }

}  // namespace ornil_agents::examples::hello_world_langgraph_mcp_stdio_stream

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A LangGraph agent with the tools of one MCP server, over streamable HTTP, SSE or stdio"};
  common::ModelChoice models;
  models.add_options(app);
  common::McpUrls mcp_urls;
  mcp_urls.add_option(app);
  const auto chat_model = [&] {
    ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
    settings.hyperparameters.set("temperature", 0);
    return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
  };
  using Table = rt::Map (*)(const mcp_configs::ConfigOptions&);
  const auto table = [&](Table of) { return of({.urls = mcp_urls.urls()}); };
  using Run = rt::Awaitable<void> (*)(Setup);
  // Before anything runs: the chat model's OpenAI id and key, and the member's table taking the
  // addresses given (a server it lacks is refused).
  const auto member = [&](std::string name, std::string shows, Table of, Run run) {
    return common::Member{std::move(name), std::move(shows),
                          [&, of] {
                            models.chat_openai(CHAT_MODEL);
                            table(of);
                          },
                          [&, of, run] {
                            rt::run(run(Setup{chat_model(), table(of)}));
                          }};
  };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {member("http", "streamable HTTP to the browser server, arun: the \"Response: \" line",
              mcp_configs::mcp_config_http, examples::hello_world_langgraph_mcp_http::main),
       member("http_stream", "streamable HTTP to the browser server, arun_stream: the answer's texts alone",
              mcp_configs::mcp_config_http, examples::hello_world_langgraph_mcp_http_stream::main),
       member("sse", "SSE to the browser server, arun: the query, then the \"Response: \" line",
              mcp_configs::mcp_config_sse, examples::hello_world_langgraph_mcp_sse::main),
       member("sse_stream", "SSE to the browser server, arun_stream: the texts as they come, then collected",
              mcp_configs::mcp_config_sse, examples::hello_world_langgraph_mcp_sse_stream::main),
       member("stdio", "the forecast server over stdio, arun: the query, then the \"Response: \" line",
              mcp_configs::mcp_config_stdio, examples::hello_world_langgraph_mcp_stdio::main),
       member("stdio_stream", "the forecast server over stdio, arun_stream: the texts, then collected",
              mcp_configs::mcp_config_stdio, examples::hello_world_langgraph_mcp_stdio_stream::main)},
      common::LibraryLogs::none);
}
