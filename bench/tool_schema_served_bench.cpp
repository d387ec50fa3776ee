// A peer's costly tool schemas checked inside an agent served over A2A, from outside:
//   tool_schema_served_bench server [LENGTH [PATTERN_LENGTH]]
//       serves the agent below on loopback, prints its port, and runs till SIGTERM, SIGINT or the end
//       of its standard input; its tools are those of tests/peers/mcp_costly_schema_server.mjs (run
//       from the tree's root, with LENGTH and PATTERN_LENGTH), over stdio
//   tool_schema_served_bench ask URL TOOL COUNT [TEXT_LENGTH [CALLS]]
//       asks once "hello" (the agent's first run, which connects to the MCP server and converts its
//       tools), then for CALLS (1) calls of TOOL at once, each on COUNT items; while each turn runs,
//       reads the agent card again and again. Prints one JSON line a turn: its seconds, the card's
//       reads, median and slowest (ms), and the answer, which is the first line of each call's result
//
// The agent: a LangGraphReactAgent named "schema_agent" on a chat model scripted in process. Asked
// "TOOL COUNT TEXT_LENGTH CALLS", it calls TOOL CALLS times, each with "items": COUNT numbers for
// "long_ref" (of nine digits: the JSON of a call takes no more values than its size allows), COUNT
// texts of TEXT_LENGTH random "a"s and "b"s for "thrash", COUNT texts "a" for the others; after the
// results, its answer is theirs; anything else it answers "ok".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "bench/until_stopped.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/json.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace a2a = ornil::a2a;
namespace asio = boost::asio;
namespace agents = ornil_agents::agent;
using ornil_agents::utils::A2AConnector;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPeer = "tests/peers/mcp_costly_schema_server.mjs";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string first_line(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.size() > 160 ? line.substr(0, 160) + "..." : line;
}

// The items of one call of `tool`.
rt::List call_items(const std::string& tool, std::size_t count, std::size_t text_length,
                    std::mt19937& random) {
  if (tool == "long_ref") return rt::List(count, rt::Value(123456789));
  if (tool != "thrash") return rt::List(count, rt::Value("a"));
  rt::List texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text(text_length, 'a');
    for (char& c : text) c = (random() & 1) ? 'a' : 'b';
    texts.push_back(rt::Value(std::move(text)));
  }
  return texts;
}

lc::ScriptedAnswer answer_by_rule(const std::vector<lc::MessagePtr>& messages) {
  if (std::dynamic_pointer_cast<lc::ToolMessage>(messages.back())) {
    std::string results;
    for (auto it = messages.rbegin();
         it != messages.rend() && std::dynamic_pointer_cast<lc::ToolMessage>(*it); ++it)
      results = first_line((*it)->text()) + (results.empty() ? "" : " | ") + results;
    return {.tokens = {results}};
  }
  std::istringstream query(messages.back()->text());
  std::string tool;
  std::size_t count = 0, text_length = 1'000'000, calls = 1;
  if (!(query >> tool >> count)) return {.tokens = {"ok"}};
  if (std::size_t given = 0; query >> given) text_length = given;
  if (std::size_t given = 0; query >> given) calls = given;
  std::mt19937 random(1);
  lc::ScriptedAnswer answer;
  for (std::size_t i = 0; i < calls; ++i)
    answer.tool_calls.push_back(lc::ToolCall{
        "call_" + std::to_string(i), tool, rt::Map{{"items", call_items(tool, count, text_length, random)}}});
  return answer;
}

a2a::AgentCard schema_card(std::string url) {
  a2a::AgentCard card;
  card.name = "schema_agent";
  card.description = "Calls an MCP server's tools whose schemas are costly to check.";
  card.url = std::move(url);
  card.version = "1.0.0";
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  return card;
}

rt::Awaitable<int> serve(std::string length, std::string pattern_length) {
  rt::HttpServerOptions options;
  options.host = "127.0.0.1";
  rt::HttpServer http(rt::current_executor(), options);
  agents::ReactAgentOptions agent_options;
  agent_options.name = "schema_agent";
  agent_options.instruction = "Call the tool you are asked to.";
  agent_options.model = std::make_shared<lc::FakeChatModel>(lc::FakeChatModel::Responder(answer_by_rule));
  agent_options.tools = rt::Value::list({});
  auto agent = agents::make_agent<agents::LangGraphReactAgent>(std::move(agent_options));
  agent->add_mcp_server(rt::Map{
      {"costly", rt::Value::map({{"command", "node"},
                                 {"args", rt::Value::list({"--no-warnings", kPeer, length, pattern_length})},
                                 {"transport", "stdio"}})}});
  const std::uint16_t port = http.start();
  agent->to_a2a(schema_card(rt::http_origin("127.0.0.1", port) + "/")).install(http);
  std::cout << port << std::endl;
  co_await ornil::bench::until_stopped();
  co_await http.stop(std::chrono::seconds(1));
  co_return 0;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

std::string json_text(const std::string& text) { return rt::dump_json(rt::Value(text)); }

// One turn, the card read again and again (20 ms apart) until it ends.
rt::Awaitable<void> turn(a2a::AgentCard card, std::string url, std::string query) {
  const auto start = Clock::now();
  rt::Task<rt::Map> answer = rt::spawn(A2AConnector::asend_to_agent(card, rt::Value(query)));
  std::vector<double> card_ms;
  while (!answer.done()) {
    const auto asked = Clock::now();
    co_await a2a::fetch_agent_card(url);
    card_ms.push_back(ms_since(asked));
    co_await rt::sleep(0.02);
  }
  const rt::Map reply = co_await answer.wait();
  std::printf(
      "{\"query\": %s, \"seconds\": %.3f, \"card_reads\": %zu, \"card_p50_ms\": %.1f, \"card_max_ms\": %.1f, "
      "\"status\": %s, \"answer\": %s}\n",
      json_text(query.substr(0, 60)).c_str(), ms_since(start) / 1000, card_ms.size(),
      percentile(card_ms, 0.5), percentile(card_ms, 1.0), json_text(reply.get("status").str()).c_str(),
      json_text(reply.get("content").str()).c_str());
  std::fflush(stdout);
}

rt::Awaitable<int> ask(std::string url, std::string query) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  co_await turn(card, url, "hello");
  co_await turn(card, url, query);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];
  const bool usable =
      (mode == "server" && args.size() <= 3) || (mode == "ask" && args.size() >= 4 && args.size() <= 6);
  if (!usable) {
    std::cerr << "usage: tool_schema_served_bench server [LENGTH [PATTERN_LENGTH]] | ask URL TOOL COUNT "
                 "[TEXT_LENGTH [CALLS]]\n";
    return 2;
  }
  ornil_agents::utils::LoggerManager().set_level(rt::logging::WARNING);
  try {
    if (mode == "server")
      return rt::run(serve(args.size() > 1 ? args[1] : "1000000", args.size() > 2 ? args[2] : "100000"));
    std::string url = args[1];
    if (url.back() != '/') url += '/';
    std::string query = args[2];
    for (std::size_t i = 3; i < args.size(); ++i) query += " " + args[i];
    return rt::run(ask(url, query));
  } catch (const std::exception& e) {
    std::cerr << "tool_schema_served_bench: " << e.what() << "\n";
    return 1;
  }
}
