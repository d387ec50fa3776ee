// Speed and peak memory of the state graph with trivial nodes, one scenario per process so that the
// peak resident size belongs to that scenario alone:
//
//   graph_bench loop N RUNS     an "agent" node that counts, routed to "tools" until it has run N
//                               times; "tools" goes back to "agent" (2N - 1 steps a run)
//   graph_bench fanout K RUNS   "start" fans out to K parallel "worker_i" nodes that fan back into
//                               "join" (3 steps, K + 2 node runs a run)
//
// Prints one JSON object. bench/graph_bench_langgraph.mjs builds the same graphs on LangGraph.js;
// bench/run_graph_bench prints the ratios.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/peak_memory.hpp"
#include "platform/graph/graph.hpp"
#include "runtime/async/run.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

std::shared_ptr<const lg::CompiledStateGraph> loop_graph(std::int64_t n) {
  lg::StateGraph graph(lg::StateSchema().last_value("count"));
  graph.add_node("agent", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"count", state.at("count").as_int() + 1}});
  });
  graph.add_node("tools",
                 [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); });
  graph.set_entry_point("agent");
  graph.add_conditional_edges("agent",
                              [n](const rt::Value& state) -> std::string {
                                return state.at("count").as_int() < n ? "tools" : lg::END;
                              },
                              {{"tools", "tools"}, {lg::END, lg::END}});
  graph.add_edge("tools", "agent");
  return graph.compile();
}

rt::Value sum(const rt::Value& current, const rt::Value& update) {
  return rt::Value(current.as_int() + update.as_int());
}

std::shared_ptr<const lg::CompiledStateGraph> fanout_graph(int k) {
  lg::StateGraph graph(lg::StateSchema().reducer("hits", sum, rt::Value(0)));
  graph.add_node("start",
                 [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); });
  graph.add_node("join",
                 [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); });
  for (int i = 0; i < k; ++i) {
    std::string name = "worker_" + std::to_string(i);
    graph.add_node(name, [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
      co_return rt::Value::map({{"hits", 1}});
    });
    graph.add_edge("start", name);
    graph.add_edge(name, "join");
  }
  graph.set_entry_point("start");
  return graph.compile();
}

// Runs the graph `runs` times and returns the last final state.
rt::Awaitable<rt::Value> invoke_many(std::shared_ptr<const lg::CompiledStateGraph> graph, rt::Value input,
                                     rt::Value config, int runs) {
  rt::Value state;
  for (int i = 0; i < runs; ++i) state = co_await graph->ainvoke(input, config);
  co_return state;
}

int usage() {
  std::fprintf(stderr, "usage: graph_bench loop N RUNS | graph_bench fanout K RUNS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string scenario = argv[1];
  const std::int64_t size = std::atoll(argv[2]);
  const int runs = std::atoi(argv[3]);
  if (size < 1 || runs < 1) return usage();

  std::shared_ptr<const lg::CompiledStateGraph> graph;
  rt::Value input;
  rt::Value config;
  std::int64_t steps_per_run = 0;
  std::string check_key;
  std::int64_t expected = 0;
  if (scenario == "loop") {
    graph = loop_graph(size);
    input = rt::Value::map({{"count", 0}});
    config = rt::Value::map({{"recursion_limit", 2 * size + 1}});
    steps_per_run = 2 * size - 1;
    check_key = "count";
    expected = size;
  } else if (scenario == "fanout") {
    graph = fanout_graph(static_cast<int>(size));
    input = rt::Value::map({});
    steps_per_run = 3;
    check_key = "hits";
    expected = size;
  } else {
    return usage();
  }

  (void)rt::run(invoke_many(graph, input, config, 1));  // warm-up
  const auto started = std::chrono::steady_clock::now();
  rt::Value state = rt::run(invoke_many(graph, input, config, runs));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (state.at(check_key).as_int() != expected) {
    std::fprintf(stderr, "wrong final state: %s = %lld\n", check_key.c_str(),
                 static_cast<long long>(state.at(check_key).as_int()));
    return 1;
  }
  const double steps = static_cast<double>(steps_per_run) * runs;
  std::printf(
      "{\"scenario\": \"%s\", \"size\": %lld, \"runs\": %d, \"steps\": %.0f, \"seconds\": %.6f, "
      "\"steps_per_second\": %.1f, \"peak_rss_kib\": %ld}\n",
      scenario.c_str(), static_cast<long long>(size), runs, steps, seconds, steps / seconds,
      ornil::bench::peak_rss_kib());
  return 0;
}
