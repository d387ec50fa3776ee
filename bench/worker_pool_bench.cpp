// The worker pool of an A2A server, from outside (run by bench/run_worker_pool_bench):
//   worker_pool_bench server [CALL_SECONDS [MAX_DEPTH [MAX_DELEGATIONS]]]
//       serves the agent below on loopback (its max_delegation_depth MAX_DEPTH, 8, and its
//       max_delegations MAX_DELEGATIONS, 256), prints its port, and runs till SIGTERM, SIGINT or the
//       end of its standard input
//   worker_pool_bench chain URL [SECONDS]    asks "relay": the time until the self-delegation chain
//                                            ends and its answer, and how the server answered its card
//                                            and quick tasks meanwhile (at most SECONDS, 400)
//   worker_pool_bench fan URL WIDTH [SECONDS]
//                                            asks "fan WIDTH": a self-delegating tree, WIDTH delegations
//                                            in each turn; the time until it ends, the refusals in its
//                                            answer by the bound they name, the server's model requests
//                                            and peak open descriptors and memory, and how the server
//                                            answered its card and quick tasks meanwhile
//   worker_pool_bench tree URL CLIENTS       CLIENTS clients at once each ask "coordinate": three
//                                            specialists, each asking two helpers; the time until all
//                                            end, the helpers' answers and any refusal, and the card
//   worker_pool_bench cancel URL TASKS       TASKS tasks of four blocking calls, each canceled 1.5 s
//                                            after it began; then the calls started before and after
//                                            the cancels, and how long a new task's call waited
//   worker_pool_bench streams URL N          N such tasks at once; prints "open" once each runs, then
//                                            reads them till they end (the driver stops the server)
//
// The agent: a LangGraphReactAgent named "pool_agent", on a chat model scripted in process, whose
// one remote agent is its own card. By the last message: after tool results, the answer is their
// texts, one a line; "relay" delegates "relay" to pool_agent (itself); "fan N" delegates "fan N" N
// times at once; "coordinate" delegates "specialist" three times, "specialist" "helper" twice, and
// "helper" answers "helped"; "slow" makes four slow_call calls at once, each blocking CALL_SECONDS
// (4) on its worker; "quick" one quick_call, which returns at once. GET /starts answers how many
// slow_call calls have begun, "relay" turns and model requests there were, and the process's peak
// open descriptors (sampled every 5 ms) and peak resident size.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "bench/peak_memory.hpp"
#include "bench/until_stopped.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "ornil_agents/utils/delegation_budget.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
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

std::atomic<std::int64_t> slow_starts{0};
std::atomic<std::int64_t> relays{0};
std::atomic<std::int64_t> model_requests{0};
std::atomic<std::int64_t> peak_descriptors{0};

// Samples the process's open descriptors into peak_descriptors until the process ends.
void watch_descriptors() {
  std::thread([] {
    while (true) {
      std::int64_t open = 0;
      std::error_code error;
      for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
           it.increment(error))
        ++open;
      if (open > peak_descriptors.load()) peak_descriptors.store(open);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
}

lc::ToolCall delegation(const std::string& id, const std::string& query) {
  return lc::ToolCall{id, "pool_agent", rt::Map{{"query", query}}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

lc::ScriptedAnswer answer_by_rule(const std::vector<lc::MessagePtr>& messages) {
  model_requests.fetch_add(1);
  if (std::dynamic_pointer_cast<lc::ToolMessage>(messages.back())) {
    std::string results;
    for (auto it = messages.rbegin();
         it != messages.rend() && std::dynamic_pointer_cast<lc::ToolMessage>(*it); ++it)
      results = (*it)->text() + (results.empty() ? "" : "\n") + results;
    return {.tokens = {results}};
  }
  const std::string query = messages.back()->text();
  if (query == "relay") relays.fetch_add(1);
  if (query == "relay") return {.tool_calls = {delegation("call_relay", "relay")}};
  if (query == "helper") return {.tokens = {"helped"}};
  const bool fan = query.rfind("fan ", 0) == 0;
  if (fan || query == "coordinate" || query == "specialist") {
    const int width = fan ? std::stoi(query.substr(4)) : query == "coordinate" ? 3 : 2;
    const std::string asked = fan ? query : query == "coordinate" ? "specialist" : "helper";
    lc::ScriptedAnswer delegations;
    for (int i = 1; i <= width; ++i)
      delegations.tool_calls.push_back(delegation("call_" + std::to_string(i), asked));
    return delegations;
  }
  if (query == "quick") return {.tool_calls = {lc::ToolCall{"call_quick", "quick_call", rt::Map{}}}};
  if (query != "slow") return {.tokens = {"ok"}};
  lc::ScriptedAnswer slow;
  for (int i = 1; i <= 4; ++i) slow.tool_calls.push_back(lc::ToolCall{"call_" + std::to_string(i), "slow_call", rt::Map{}});
  return slow;
}

lc::ToolPtr blocking_tool(std::string name, double seconds) {
  lc::ToolSchema schema = lc::ToolSchema::Builder(name).build();
  return lc::StructuredTool::from_function(name, "Blocks its worker.", std::move(schema), [seconds](const rt::Map&) {
    if (seconds <= 0) return rt::Value("quick");
    slow_starts.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return rt::Value("slept");
  });
}

a2a::AgentCard pool_card(std::string url) {
  a2a::AgentCard card;
  card.name = "pool_agent";
  card.description = "Delegates to itself, or blocks its workers.";
  card.url = std::move(url);
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  return card;
}

rt::Awaitable<int> serve(double call_seconds, std::int64_t max_delegation_depth,
                         std::int64_t max_delegations) {
  watch_descriptors();
  rt::HttpServerOptions options;
  options.host = "127.0.0.1";
  rt::HttpServer http(rt::current_executor(), options);
  agents::ReactAgentOptions agent_options;
  agent_options.name = "pool_agent";
  agent_options.instruction = "Delegate, or call the tools.";
  agent_options.model = std::make_shared<lc::FakeChatModel>(lc::FakeChatModel::Responder(answer_by_rule));
  agent_options.tools = rt::Value::list({rt::Value(blocking_tool("slow_call", call_seconds)),
                                         rt::Value(blocking_tool("quick_call", 0))});
  auto agent = agents::make_agent<agents::LangGraphReactAgent>(std::move(agent_options));
  agent->max_delegation_depth = max_delegation_depth;
  agent->max_delegations = max_delegations;
  const std::uint16_t port = http.start();
  const a2a::AgentCard card = pool_card(rt::http_origin("127.0.0.1", port) + "/");
  agent->register_a2a_agents({card});
  rt::Routes routes;
  routes.add("GET", "/starts", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
    co_return rt::HttpResponse(
        200, "", {{"Content-Type", "application/json"}},
        "{\"started\": " + std::to_string(slow_starts.load()) + ", \"relays\": " +
            std::to_string(relays.load()) + ", \"model_requests\": " + std::to_string(model_requests.load()) +
            ", \"peak_descriptors\": " + std::to_string(peak_descriptors.load()) +
            ", \"peak_rss_kib\": " + std::to_string(ornil::bench::peak_rss_kib()) + "}");
  });
  agent->to_a2a(card, {.routes = routes}).install(http);
  std::cout << port << std::endl;
  co_await ornil::bench::until_stopped();
  co_await http.stop(std::chrono::seconds(1));
  co_return 0;
}

// The server's count of slow_call starts, or of "relay" turns.
rt::Awaitable<std::int64_t> counted(std::string url, std::string what) {
  rt::HttpClient client;
  rt::HttpResponse response = co_await client.request({"GET", url + "starts"});
  co_return rt::parse_json(response.body).get(what).as_int();
}

std::string excerpt(const rt::Value& content) {
  std::string text = content.str();
  return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

// How the server answered another client meanwhile: the card and a "quick" task (whose tool takes a
// worker), one after another, each given 30 s.
struct Meanwhile {
  int cards = 0, quick_tasks = 0, unanswered = 0;
  double slowest_card = 0, slowest_quick = 0;

  std::string text() const {
    std::ostringstream out;
    out << "card read " << cards << " times, slowest " << slowest_card << " s; " << quick_tasks
        << " quick tasks answered, slowest " << slowest_quick << " s; " << unanswered
        << " unanswered in 30 s";
    return out.str();
  }
};

template <class Done>
rt::Awaitable<Meanwhile> meanwhile(std::string url, a2a::AgentCard card, Done done, Clock::time_point start,
                                   double bound) {
  Meanwhile seen;
  while (!done() && seconds_since(start) < bound) {
    auto asked = Clock::now();
    try {
      co_await rt::wait_for(a2a::fetch_agent_card(url), 30);
      seen.slowest_card = std::max(seen.slowest_card, seconds_since(asked));
      ++seen.cards;
      asked = Clock::now();
      co_await rt::wait_for(A2AConnector::asend_to_agent(card, rt::Value("quick")), 30);
      seen.slowest_quick = std::max(seen.slowest_quick, seconds_since(asked));
      ++seen.quick_tasks;
    } catch (const rt::TimeoutError&) {
      seen.slowest_card = std::max(seen.slowest_card, seconds_since(asked));
      ++seen.unanswered;
    }
  }
  co_return seen;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
    ++count;
  return count;
}

// The refusals in an answer, by the bound each names, and the calls that failed otherwise.
std::string refusals(const std::string& answer) {
  std::ostringstream out;
  out << occurrences(answer, "Delegation refused") << " refusals (" << occurrences(answer, "(max_delegations")
      << " max_delegations, " << occurrences(answer, "max_delegation_depth (") << " max_delegation_depth), "
      << occurrences(answer, "A2A communication with") << " failed calls";
  return out.str();
}

rt::Awaitable<int> chain(std::string url, double bound) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  const auto start = Clock::now();
  rt::Task<rt::Map> relay = rt::spawn(A2AConnector::asend_to_agent(card, rt::Value("relay")));
  const Meanwhile seen = co_await meanwhile(
      url, card, [&] { return relay.done(); }, start, bound);
  const std::int64_t hops = co_await counted(url, "relays");
  std::string outcome = "still running after " + std::to_string(bound) + " s";
  if (relay.done()) {
    const rt::Map answer = co_await relay.wait();
    outcome = "ended after " + std::to_string(seconds_since(start)) + " s, " + answer.get("status").str() + ": " +
              excerpt(answer.get("content"));
  }
  std::cout << "chain of " << hops << " relays " << outcome << "\n  meanwhile: " << seen.text() << std::endl;
  if (!relay.done()) relay.cancel();
  co_return relay.done() ? 0 : 1;
}

// The server's figures after a run: model requests, peak descriptors and resident size.
rt::Awaitable<std::string> server_figures(std::string url) {
  try {
    rt::HttpClient client;
    rt::HttpResponse response = co_await rt::wait_for(client.request({"GET", url + "starts"}), 30);
    const rt::Value figures = rt::parse_json(response.body);
    co_return std::to_string(figures.get("model_requests").as_int()) + " model requests, at most " +
        std::to_string(figures.get("peak_descriptors").as_int()) + " descriptors open, peak " +
        std::to_string(figures.get("peak_rss_kib").as_int() / 1024) + " MiB";
  } catch (const rt::TimeoutError&) {
    co_return "the server did not answer its figures in 30 s";
  }
}

rt::Awaitable<int> fan(std::string url, int width, double bound) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  const auto start = Clock::now();
  rt::Task<rt::Map> tree =
      rt::spawn(A2AConnector::asend_to_agent(card, rt::Value("fan " + std::to_string(width))));
  const Meanwhile seen = co_await meanwhile(
      url, card, [&] { return tree.done(); }, start, bound);
  std::string outcome = "still running after " + std::to_string(bound) + " s";
  if (tree.done()) {
    const rt::Map answer = co_await tree.wait();
    outcome = "ended after " + std::to_string(seconds_since(start)) + " s, " + answer.get("status").str() +
              ", " + refusals(answer.get("content").str());
  }
  if (!tree.done()) tree.cancel();
  std::cout << "fan of " << width << " a turn " << outcome << "; " << co_await server_figures(url)
            << "\n  meanwhile: " << seen.text() << std::endl;
  co_return tree.done() ? 0 : 1;
}

rt::Awaitable<int> trees(std::string url, int clients) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  const auto start = Clock::now();
  std::vector<rt::Task<rt::Map>> asked;
  for (int i = 0; i < clients; ++i)
    asked.push_back(rt::spawn(A2AConnector::asend_to_agent(card, rt::Value("coordinate"))));
  auto all_done = [&] {
    for (const auto& task : asked)
      if (!task.done()) return false;
    return true;
  };
  const Meanwhile seen = co_await meanwhile(url, card, all_done, start, 400);
  const double took = seconds_since(start);
  std::size_t helped = 0, whole = 0;
  std::string answers;
  for (auto& task : asked) {
    const std::string answer = (co_await task.wait()).get("content").str();
    helped += occurrences(answer, "helped");
    if (occurrences(answer, "helped") == 6) ++whole;
    answers += answer;
  }
  std::cout << clients << " coordinators of 3 specialists of 2 helpers each ended after " << took
            << " s: " << whole << " whole (" << helped << " helpers' answers), " << refusals(answers) << "; "
            << co_await server_figures(url) << "\n  meanwhile: " << seen.text() << std::endl;
  co_return whole == asked.size() ? 0 : 1;
}

// A "slow" task's stream, its task id told once the task runs; read to its end.
rt::Awaitable<std::string> slow_task(a2a::AgentCard card, std::shared_ptr<std::vector<std::string>> ids) {
  rt::AsyncStream<rt::Map> replies = A2AConnector::astream_to_agent(card, rt::Value("slow"));
  std::string state;
  while (std::optional<rt::Map> reply = co_await replies.next()) {
    const std::string id = reply->get("task_id").str();
    if (!id.empty() && (ids->empty() || ids->back() != id)) ids->push_back(id);
    state = reply->get("task_state").str();
  }
  co_return state;
}

rt::Awaitable<int> cancel(std::string url, int tasks) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  a2a::A2AClient client(card);
  std::vector<rt::Task<std::string>> streams;
  std::vector<std::shared_ptr<std::vector<std::string>>> ids;
  for (int i = 0; i < tasks; ++i) {
    ids.push_back(std::make_shared<std::vector<std::string>>());
    streams.push_back(rt::spawn(slow_task(card, ids.back())));
  }
  co_await rt::sleep(1.5);
  const std::int64_t before = co_await counted(url, "started");
  int canceled = 0;
  for (const auto& task_ids : ids) {
    if (task_ids->empty()) continue;
    a2a::TaskIdParams params;
    params.id = task_ids->front();
    a2a::CancelTaskResponse response = co_await client.cancel_task(params);
    const a2a::Task* task = std::get_if<a2a::Task>(&response);
    if (task && task->status.state == a2a::TaskState::canceled) ++canceled;
  }
  for (auto& stream : streams) co_await stream.wait();
  const auto sent = Clock::now();
  const rt::Map quick = co_await A2AConnector::asend_to_agent(card, rt::Value("quick"));
  const double waited = seconds_since(sent);
  const std::int64_t after_quick = co_await counted(url, "started");
  std::cout << canceled << " of " << tasks << " cancels answered canceled; " << before << " of " << tasks * 4
            << " calls had started at the cancels, " << after_quick - before
            << " more by the time a new task's call answered, after " << waited << " s ("
            << quick.get("content").str() << ")" << std::endl;
  co_return 0;
}

rt::Awaitable<int> streams(std::string url, int count) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  std::vector<rt::Task<std::string>> open;
  std::vector<std::shared_ptr<std::vector<std::string>>> ids;
  for (int i = 0; i < count; ++i) {
    ids.push_back(std::make_shared<std::vector<std::string>>());
    open.push_back(rt::spawn(slow_task(card, ids.back())));
  }
  auto all_running = [&] {
    for (const auto& task_ids : ids)
      if (task_ids->empty()) return false;
    return true;
  };
  while (!all_running()) co_await rt::sleep(0.01);
  std::cout << "open" << std::endl;
  for (auto& stream : open) co_await stream.wait();
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];
  const bool usable = (mode == "server" && args.size() <= 4) ||
                      (mode == "chain" && args.size() >= 2 && args.size() <= 3) ||
                      (mode == "fan" && args.size() >= 3 && args.size() <= 4) ||
                      ((mode == "cancel" || mode == "streams" || mode == "tree") && args.size() == 3);
  if (!usable) {
    std::cerr << "usage: worker_pool_bench server [CALL_SECONDS [MAX_DEPTH [MAX_DELEGATIONS]]] | "
                 "chain URL [SECONDS] | fan URL WIDTH [SECONDS] | tree URL CLIENTS | cancel URL TASKS | "
                 "streams URL N\n";
    return 2;
  }
  ornil_agents::utils::LoggerManager().set_level(rt::logging::WARNING);
  try {
    if (mode == "server")
      return rt::run(
          serve(args.size() > 1 ? std::stod(args[1]) : 4.0,
                args.size() > 2 ? std::stoll(args[2]) : ornil_agents::utils::DEFAULT_MAX_DELEGATION_DEPTH,
                args.size() > 3 ? std::stoll(args[3]) : ornil_agents::utils::DEFAULT_MAX_DELEGATIONS));
    std::string url = args[1];
    if (url.back() != '/') url += '/';
    if (mode == "chain") return rt::run(chain(url, args.size() > 2 ? std::stod(args[2]) : 400.0));
    if (mode == "fan")
      return rt::run(fan(url, std::stoi(args[2]), args.size() > 3 ? std::stod(args[3]) : 400.0));
    if (mode == "tree") return rt::run(trees(url, std::stoi(args[2])));
    if (mode == "cancel") return rt::run(cancel(url, std::stoi(args[2])));
    return rt::run(streams(url, std::stoi(args[2])));
  } catch (const std::exception& e) {
    std::cerr << "worker_pool_bench: " << e.what() << "\n";
    return 1;
  }
}
