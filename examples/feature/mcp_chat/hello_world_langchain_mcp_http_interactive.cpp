// hello_world_langchain_mcp_http_interactive: a chat at the terminal with a LangChain agent whose
// tools come from one MCP server, by default Hugging Face's hosted server over streamable HTTP.
//
//   examples/run_offline hello_world_langchain_mcp_http_interactive      offline: the everything
//                                                   MCP server and the scripted model stand in
//   hello_world_langchain_mcp_http_interactive      the hosted server (HF_MCP_URL, default
//                                                   https://huggingface.co/mcp; its token from
//                                                   TEST_HF_TOKEN), on "openai/gpt-4.1"
//   ... http://127.0.0.1:3001/mcp --header "X-Api-Key: abc"   any server over streamable HTTP
//   ... --transport sse http://127.0.0.1:3001/sse            over SSE
//   ... --command npx --arg @modelcontextprotocol/server-everything   spawned, over stdio
//   ... --config examples/mcp_configs/mcp_config_stdio.json  the servers of a table file
//
// The program loads the nearest ".env" first, its values replacing those already set. After the
// banner it builds the agent, registers the server(s) and connects at once, printing one line per
// server with its tools (or "Error: ..." when that fails: the first message tries again). Each
// line you type is a message; the whole conversation so far goes with it to the agent, which keeps
// none itself. "/help" shows the commands, "/exit" ends the chat (either in any letter case, with
// blanks around it), an empty line is ignored. A turn that fails prints "Error: ..." and the chat
// goes on. That line is all a failure shows: the library's log lines, which would say it again for
// each layer it passed, reach the terminal with --verbose alone (from INFO on). Standard input is
// read on the loop, so the MCP sessions are served while you type.
//
// Exit statuses: 0 after /exit; 1 when the end of input comes at the prompt ("EOF when reading a
// line"), without TEST_HF_TOKEN for the hosted server, or for a server table the agent refuses (the
// error after the banner); 2 for bad options or a missing model key, before anything is printed.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>
#include <boost/asio/this_coro.hpp>

#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "examples/feature/mcp_chat/mcp_server_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/async/run.hpp"
#include "runtime/os/line_input.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace mcp_chat = ornil_agents::examples::mcp_chat;

namespace {

constexpr const char* PROGRAM = "hello_world_langchain_mcp_http_interactive";
constexpr const char* MODEL = "openai/gpt-4.1";
constexpr const char* INSTRUCTION = "You are a helpful assistant.";

void print_help() {
  std::cout << "\n"
               "Available commands:\n"
               "  /help    Show this help message\n"
               "  /exit    Quit the chat\n"
               "Type anything else to chat with the assistant.\n"
            << "\n";
}

// Connects the agent's servers now, so the reader sees at once whether they answer: one line per
// server naming its tools, or the error (the first message then tries again). The names are the
// server's, so their control characters are shown escaped, as is every text here that the program
// did not write (the answers and the errors); a name, being one line, its line breaks too.
rt::Awaitable<void> connect_servers(agent::LangChainAgent& chat_agent, const rt::Map& table) {
  std::exception_ptr failure;
  try {
    co_await chat_agent.initialize_mcp_tools();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) {
    std::cout << "Error: " << rt::terminal_text(rt::error_text(failure)) << "\n";
    co_return;
  }
  for (const auto& [server, entry] : table) {
    std::vector<ornil::mcp::Tool> tools = co_await chat_agent.mcp_client->get_raw_mcp_tools(server);
    std::string names;
    for (const ornil::mcp::Tool& tool : tools)
      names += (names.empty() ? "" : ", ") + rt::terminal_line(tool.name);
    std::cout << "Connected to " << rt::terminal_line(server) << ": "
              << (names.empty() ? "no tools" : "tools " + names) << "\n";
  }
}

// One chat message: the agent runs on the line with the conversation before it, and its answer is
// printed and kept. An empty answer stays empty; a failed run leaves the line in the history
// unanswered.
rt::Awaitable<void> chat_turn(agent::LangChainAgent& chat_agent, rt::List& history, const std::string& line) {
  history.push_back(std::make_shared<lc::HumanMessage>(line));
  std::exception_ptr failure;
  try {
    rt::List earlier(history.begin(), history.end() - 1);
    rt::Map kwargs{{"messages", std::move(earlier)}};
    const rt::Map result = co_await chat_agent.arun(line, std::move(kwargs));
    const rt::Value output = result.get("output");
    auto answer = std::make_shared<lc::AIMessage>(output.is_null() ? std::string() : output.str());
    history.push_back(answer);
    std::cout << "Agent: " << rt::terminal_text(answer->text()) << "\n";
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) std::cout << "Error: " << rt::terminal_text(rt::error_text(failure)) << "\n";
}

rt::Awaitable<void> amain(const common::ModelChoice& models, const mcp_chat::ServerChoice& servers) {
  std::cout << "Welcome to the Interactive LangChain MCP HTTP Example!\n";
  std::cout << "🎯 Demonstrating MCP tools integration with HTTP transport:\n";
  std::cout << "  • Web browsing capabilities via Playwright tools\n";
  std::cout << "\n";
  std::cout << "Type your message, or type /help to show available commands, or /exit to quit.\n";

  const common::InvokerModel model = models.invoker(MODEL);
  agent::ReactAgentOptions options;
  options.name = "interactive_langchain_mcp_example";
  options.instruction = INSTRUCTION;
  options.model = model.id;
  options.config = model.config;
  auto chat_agent = agent::make_agent<agent::LangChainAgent>(std::move(options));

  const rt::Map table = servers.server_table();
  chat_agent->add_mcp_server(table);
  co_await connect_servers(*chat_agent, table);

  rt::List history{std::make_shared<lc::SystemMessage>(INSTRUCTION)};
  auto ex = co_await boost::asio::this_coro::executor;
  rt::StdinLineReader input(ex);
  for (;;) {
    std::cout << "You: " << std::flush;
    std::optional<std::string> read = co_await input.read_line();
    if (!read) throw rt::EOFError("EOF when reading a line");
    const std::string line(rt::unicode::strip(*read));
    const std::string command = rt::unicode::to_lower(line);
    if (command == "/help") {
      print_help();
      continue;
    }
    if (command == "/exit") {
      std::cout << "Goodbye!\n";
      break;
    }
    if (line.empty()) continue;
    co_await chat_turn(*chat_agent, history, line);
  }
  co_await chat_agent->cleanup();
}

}  // namespace

int main(int argc, char** argv) {
  ornil_agents::utils::load_local_env();

  CLI::App app{
      "A terminal chat with an agent whose tools come from an MCP server (by default the hosted one)"};
  common::ModelChoice models;
  models.add_options(app);
  mcp_chat::ServerChoice servers;
  servers.add_options(app);
  bool verbose = false;
  common::add_verbose_option(app, verbose, common::LibraryLogs::none);
  if (std::optional<int> done = common::parse_command_line(app, argc, argv, PROGRAM)) return *done;
  common::set_library_log_level(common::library_log_level(verbose, common::LibraryLogs::none));
  try {
    models.require_keys({MODEL});
  } catch (...) {
    return common::report_error(PROGRAM, rt::error_text(rt::current_ordinary_error()), common::EXIT_USAGE);
  }
  return common::run_program(PROGRAM, [&] {
    rt::run(amain(models, servers));
    return 0;
  });
}
