// hello_world_langchain_mcp: a LangChain agent whose only tools come from MCP servers answers
// fixed questions; the members, one per transport and way of answering, and one with three servers:
//
//   hello_world_langchain_mcp http          the browser-automation server over streamable HTTP: two
//                                           searches, arun, a line of hyphens between the answers
//   hello_world_langchain_mcp http_stream   the same server, two news questions streamed, texts alone
//   hello_world_langchain_mcp sse           the browser-automation server over SSE: two questions, arun
//   hello_world_langchain_mcp sse_stream    the same server, one question streamed, then the text again
//   hello_world_langchain_mcp stdio         the example forecast server, spawned: Monday's forecast, arun
//   hello_world_langchain_mcp stdio_stream  the same, streamed, then the text again
//   hello_world_langchain_mcp multi_server  the random-name server (SSE), the time server (stdio) and the
//                                           browser server (HTTP) at once: three questions, one agent
//
//   examples/run_offline hello_world_langchain_mcp multi_server   # the scripted model and stand-ins
//
// The tables are those of examples/mcp_configs (the browser server at http://localhost:8931 and
// mcp_name at http://localhost:8123, servers you start; mcp_server_stdio and mcp_time, this build's,
// spawned); --mcp-url SERVER=URL puts one elsewhere. The tools are registered on the agent's first
// run and reused by its later ones (--verbose shows one connection per server); a server that cannot
// be reached fails that run ("MCP tool initialization failed"). The chat model is ChatOpenAI
// "gpt-4.1" (OPENAI_API_KEY; --model MODEL or $DEMO_MODEL for another OpenAI model), at temperature
// 0 except in multi_server. A stream that ends in failure still prints what it prints, then the
// program says why on standard error and exits 1. That line is all a failure shows: the library's
// log lines, one for each layer it passed, come with --verbose alone.
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

constexpr const char* PROGRAM = "hello_world_langchain_mcp";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";  // ChatOpenAI "gpt-4.1"
constexpr const char* BROWSING_INSTRUCTION =
    "You are a helpful assistant that can browse the web. If you are blocked by captcha, try another "
    "website.";
constexpr const char* WEATHER_INSTRUCTION =
    "You are a helpful assistant that can provide weather forecasts.\n"
    "        For weather, specify the day in lowercase (e.g., 'monday').";
constexpr const char* WEATHER_QUERY = "What's the weather forecast for monday?";
constexpr const char* SEPARATOR = "--------------------------------------------------";

// What a member needs from the command line: its model and its MCP table, with the addresses given.
struct Setup {
  std::shared_ptr<ornil::lc::BaseChatModel> model;
  rt::Map table;
};

// The member's agent, built with its name, instruction and model alone, its MCP table added
// (nothing is connected until the first run).
std::shared_ptr<agent::LangChainAgent> mcp_agent(std::string name, std::string instruction,
                                                 std::shared_ptr<ornil::lc::BaseChatModel> model,
                                                 const rt::Map& table) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model);
  auto mcp_agent = agent::make_agent<agent::LangChainAgent>(std::move(options));
  mcp_agent->add_mcp_server(table);
  return mcp_agent;
}

// Each question answered by arun on the one agent, its output on a line; the line of hyphens
// between the answers (`between`) or after each of them.
rt::Awaitable<void> answer_each(std::shared_ptr<agent::LangChainAgent> mcp_agent,
                                std::vector<std::string> questions, bool between) {
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (between && i > 0) std::cout << SEPARATOR << "\n";
    rt::Map no_options;
    const rt::Map result = co_await mcp_agent->arun(questions[i], std::move(no_options));
    std::cout << rt::terminal_text(result.get("output").str()) << "\n";
    if (!between) std::cout << SEPARATOR << "\n";
  }
  co_await mcp_agent->cleanup();
}

// Streams the answer to `question`, printing each text as it comes and noting a failure; gives the
// texts run together.
rt::Awaitable<std::string> stream_texts(agent::LangChainAgent& mcp_agent, std::string question,
                                        common::ReportedFailure& failure) {
  rt::Map no_options;
  auto stream = mcp_agent.arun_stream(std::move(question), std::move(no_options));
  co_return co_await common::print_text_items(std::move(stream), failure);
}

// The SSE and stdio streamed members: the texts as they come, then all of them again on that line.
rt::Awaitable<void> collected_stream_run(std::shared_ptr<agent::LangChainAgent> mcp_agent,
                                         std::string question) {
  common::ReportedFailure failure;
  const std::string full_response = co_await stream_texts(*mcp_agent, std::move(question), failure);
  std::cout << rt::terminal_text(full_response) << "\n";
  co_await mcp_agent->cleanup();
  failure.raise_if_any();
}

}  // namespace

namespace ornil_agents::examples::hello_world_langchain_mcp_http {

// Demonstrates the LangChainAgent with MCP tools via Streamable HTTP transport.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ =
      mcp_agent("langchain_mcp_example", BROWSING_INSTRUCTION, std::move(setup.model), setup.table);
  std::vector<std::string> questions{"What's the best restaurant in San Francisco, search it",
                                     "What's the best restaurant in New York, search it"};
  co_await answer_each(std::move(mcp_agent_), std::move(questions), true);
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_http

namespace ornil_agents::examples::hello_world_langchain_mcp_http_stream {

// Demonstrates the LangChainAgent with MCP tools via Streamable HTTP transport and streaming
// capabilities: two streams, their texts alone, one straight after the other.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ =
      mcp_agent("langchain_mcp_stream_example", "You are a helpful assistant that can browse the web.",
                std::move(setup.model), setup.table);
  common::ReportedFailure failure;
  std::vector<std::string> questions{"What's the latest news about FC Barcelona?",
                                     "What's the latest news about UEFA Champions League?"};
  for (std::string& question : questions) co_await stream_texts(*mcp_agent_, std::move(question), failure);
  co_await mcp_agent_->cleanup();
  failure.raise_if_any();
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_http_stream

namespace ornil_agents::examples::hello_world_langchain_mcp_sse {

// Demonstrates the LangChainAgent with MCP tools via SSE transport.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ =
      mcp_agent("langchain_mcp_example", BROWSING_INSTRUCTION, std::move(setup.model), setup.table);
  std::vector<std::string> questions{"What's the rating of the movie 'The Matrix'? browse it",
                                     "When is the next solar eclipse?, browse it"};
  co_await answer_each(std::move(mcp_agent_), std::move(questions), true);
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_sse

namespace ornil_agents::examples::hello_world_langchain_mcp_sse_stream {

// Demonstrates the LangChainAgent with MCP tools via SSE transport and streaming capabilities.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ = mcp_agent("langchain_mcp_stream_example",
                              "You are a helpful assistant that can browse the web using playwright tools.",
                              std::move(setup.model), setup.table);
  std::string question = "What are the result of Copa Del Rey Final in 2024/2025 season, browse it.";
  co_await collected_stream_run(std::move(mcp_agent_), std::move(question));
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_sse_stream

namespace ornil_agents::examples::hello_world_langchain_mcp_stdio {

// Demonstrates the LangChainAgent with MCP tools via stdio transport.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ =
      mcp_agent("langchain_mcp_example", WEATHER_INSTRUCTION, std::move(setup.model), setup.table);
  std::vector<std::string> questions{WEATHER_QUERY};
  co_await answer_each(std::move(mcp_agent_), std::move(questions), true);
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_stdio

namespace ornil_agents::examples::hello_world_langchain_mcp_stdio_stream {

// Demonstrates the LangChainAgent with MCP tools via stdio transport and streaming capabilities.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ =
      mcp_agent("langchain_mcp_stream_example", WEATHER_INSTRUCTION, std::move(setup.model), setup.table);
  std::string question = WEATHER_QUERY;
  co_await collected_stream_run(std::move(mcp_agent_), std::move(question));
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_stdio_stream

namespace ornil_agents::examples::hello_world_langchain_mcp_multi_server {

// One agent with the tools of three MCP servers, one per transport: three questions, each answer
// followed by a line of hyphens.
rt::Awaitable<void> main(Setup setup) {
  auto mcp_agent_ =
      mcp_agent("langchain_mcp_example",
                "You are a helpful assistant that has access to multiple tools via MCP server.\n"
                "You will try your best to use the tools to answer the user's question. \n"
                "Do not ask the user if you would like to do something.\n"
                "Just do it to the best of your ability to answer the user's question.",
                std::move(setup.model), setup.table);
  std::vector<std::string> questions{
      "Generate a random name for me using your tool", "what is the time now?",
      "Browse me latest paper about self supervised learning from HuggingFace or Google Scholar"};
  co_await answer_each(std::move(mcp_agent_), std::move(questions), false);
}

}  // namespace ornil_agents::examples::hello_world_langchain_mcp_multi_server

int main(int argc, char** argv) {
  namespace examples = ornil_agents::examples;
  CLI::App app{"A LangChain agent with the tools of MCP servers, over streamable HTTP, SSE or stdio"};
  common::ModelChoice models;
  models.add_options(app);
  common::McpUrls mcp_urls;
  mcp_urls.add_option(app);
  const auto chat_model = [&](bool temperature_zero) {
    ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
    if (temperature_zero) settings.hyperparameters.set("temperature", 0);
    return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
  };
  using Table = rt::Map (*)(const mcp_configs::ConfigOptions&);
  const auto table = [&](Table of) { return of({.urls = mcp_urls.urls()}); };
  using Run = rt::Awaitable<void> (*)(Setup);
  // Before anything runs: the chat model's OpenAI id and key, and the member's table taking the
  // addresses given (a server it lacks is refused).
  const auto member = [&](std::string name, std::string shows, Table of, Run run,
                          bool temperature_zero = true) {
    return common::Member{std::move(name), std::move(shows),
                          [&, of] {
                            models.chat_openai(CHAT_MODEL);
                            table(of);
                          },
                          [&, of, run, temperature_zero] {
                            rt::run(run(Setup{chat_model(temperature_zero), table(of)}));
                          }};
  };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {member("http", "streamable HTTP to the browser server, arun: two answers, hyphens between",
              mcp_configs::mcp_config_http, examples::hello_world_langchain_mcp_http::main),
       member("http_stream", "streamable HTTP to the browser server, arun_stream: two answers' texts alone",
              mcp_configs::mcp_config_http, examples::hello_world_langchain_mcp_http_stream::main),
       member("sse", "SSE to the browser server, arun: two answers, hyphens between",
              mcp_configs::mcp_config_sse, examples::hello_world_langchain_mcp_sse::main),
       member("sse_stream", "SSE to the browser server, arun_stream: the texts as they come, then again",
              mcp_configs::mcp_config_sse, examples::hello_world_langchain_mcp_sse_stream::main),
       member("stdio", "the forecast server over stdio, arun: Monday's forecast",
              mcp_configs::mcp_config_stdio, examples::hello_world_langchain_mcp_stdio::main),
       member("stdio_stream", "the forecast server over stdio, arun_stream: the texts, then again",
              mcp_configs::mcp_config_stdio, examples::hello_world_langchain_mcp_stdio_stream::main),
       member("multi_server", "three servers on three transports, arun: three answers, each then hyphens",
              mcp_configs::mcp_multi_server, examples::hello_world_langchain_mcp_multi_server::main, false)},
      common::LibraryLogs::none);
}
