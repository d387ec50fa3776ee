// The framework's cost of the A2A event stream of a graph agent, in one process, the models scripted
// so that they stream without waiting (no HTTP, no peer). Prints one JSON line per scenario:
//
//   a2a_stream_bench invoker N RUNS    a ReAct agent on a scripted model invoker, token streaming on:
//                                      one answer of N tokens; ns_per_token
//   a2a_stream_bench chat N RUNS       the same on a chat model (lc::FakeChatModel); ns_per_token
//   a2a_stream_bench baseline N RUNS   the same N tokens through a one-node graph's bare astream in
//                                      "messages" mode, no agent; ns_per_token
//   a2a_stream_bench tools K RUNS      K model turns each calling one trivial tool, then the answer,
//                                      tokens off; ns_per_event, and the same runs through arun
//
// Every figure is over RUNS runs after a warm-up run, one run after another, each on a thread of its
// own. "allocs_per_token" / "allocs_per_event" count the program's operator new calls over the
// timed runs. bench/run_a2a_stream_bench prints the ratios to the baseline.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/peak_memory.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/graph/graph.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "runtime/async.hpp"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counting allocator: the count is the figure, malloc does the work. Never inlined, so that the
// compiler does not take the free() of a block from operator new for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The nothrow pair too: Asio allocates with it, and under the sanitizers, which bring their own
// operators, a block of theirs would otherwise reach the free() above.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace inf = ornil_inference;
using namespace ornil_agents::agent;
using ornil_agents::schema::A2AEvent;
using ornil_agents::schema::A2AStreamEventType;

constexpr const char* FINAL_ANSWER = "done";
constexpr const char* TOOL_NAME = "lookup";

std::vector<std::string> answer_tokens(int n) {
  std::vector<std::string> tokens;
  for (int i = 0; i < n; ++i) tokens.push_back("w" + std::to_string(i) + " ");
  return tokens;
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& token : tokens) text += token;
  return text;
}

// What the model does at a turn: call the tool while fewer than `tool_turns` answers came, then
// answer in `tokens`. Read from the conversation, so runs never take each other's turns.
struct Script {
  int tool_turns = 0;
  std::vector<std::string> tokens;
};

std::string call_id(int turn) { return "call_" + std::to_string(turn); }

class ScriptedInvoker : public inf::BaseLMInvoker {
 public:
  explicit ScriptedInvoker(Script script)
      : BaseLMInvoker(inf::ModelId::from_string("openai/gpt-4o-mini"),
                      std::make_shared<ornil_core::RetryConfig>(), {}),
        script_(std::move(script)),
        text_(joined(script_.tokens)) {}

 protected:
  rt::Awaitable<inf::LMOutput> attempt(const inf::Conversation& messages, const rt::Map&,
                                       inf::StreamSink& sink) override {
    int turn = 0;
    for (const inf::Message& message : *messages) turn += message.role() == inf::MessageRole::ASSISTANT;
    inf::LMOutput output;
    if (turn < script_.tool_turns) {
      output.tool_calls.push_back({call_id(turn), TOOL_NAME, rt::Map{{"n", turn}}});
      co_return output;
    }
    if (sink.streaming())
      for (const std::string& token : script_.tokens) co_await sink.text(token);
    output.response = text_;
    co_return output;
  }

 private:
  Script script_;
  std::string text_;
};

std::shared_ptr<lc::FakeChatModel> scripted_chat_model(Script script) {
  return std::make_shared<lc::FakeChatModel>([script](const std::vector<lc::MessagePtr>& messages) {
    int turn = 0;
    for (const lc::MessagePtr& message : messages)
      turn += std::dynamic_pointer_cast<lc::AIMessage>(message) != nullptr;
    lc::ScriptedAnswer answer;
    if (turn < script.tool_turns)
      answer.tool_calls.push_back(lc::ToolCall{call_id(turn), TOOL_NAME, rt::Map{{"n", turn}}});
    else
      answer.tokens = script.tokens;
    return answer;
  });
}

rt::Value trivial_tool() {
  lc::ToolSchema schema = lc::ToolSchema::Builder("Args").field("n", lc::arg_integer(), true).build();
  return rt::Value::list({rt::Value(lc::StructuredTool::from_function(
      TOOL_NAME, "Returns its number", std::move(schema),
      [](rt::Map args) -> rt::Awaitable<rt::Value> { co_return rt::Value("ok " + args.at("n").str()); }))});
}

std::shared_ptr<LangGraphReactAgent> make_bench_agent(ModelArgument model, bool token_streaming) {
  ReactAgentOptions options;
  options.name = "bench";
  options.instruction = "Use the tool, then answer.";
  options.model = std::move(model);
  options.tools = trivial_tool();
  options.enable_a2a_token_streaming = token_streaming;
  return make_agent<LangGraphReactAgent>(std::move(options));
}

// A thread of its own for each run, named here: a generated one would be logged at info level.
rt::Map run_kwargs(int run) {
  return rt::Map{{"configurable", rt::Value::map({{"thread_id", "run-" + std::to_string(run)}})}};
}

struct Tally {
  long tokens = 0;
  long records = 0;
  long finals = 0;
};

rt::Awaitable<Tally> stream_runs(std::shared_ptr<LangGraphReactAgent> agent, int first, int runs) {
  Tally tally;
  for (int run = first; run < first + runs; ++run) {
    rt::AsyncStream<A2AEvent> stream = agent->arun_a2a_stream("Go.", run_kwargs(run));
    while (std::optional<A2AEvent> event = co_await stream.next()) {
      ++tally.records;
      const auto type = rt::enum_cast<A2AStreamEventType>(event->get("event_type"));
      if (type == A2AStreamEventType::CONTENT_CHUNK) ++tally.tokens;
      if (type == A2AStreamEventType::FINAL_RESPONSE) ++tally.finals;
      if (type == A2AStreamEventType::ERROR)
        throw rt::RuntimeError("the stream failed: " + event->get("content").str());
    }
  }
  co_return tally;
}

rt::Awaitable<long> arun_runs(std::shared_ptr<LangGraphReactAgent> agent, int first, int runs) {
  long answered = 0;
  for (int run = first; run < first + runs; ++run) {
    rt::Map result = co_await agent->arun("Go.", run_kwargs(run));
    answered += result.get("output") == rt::Value(FINAL_ANSWER);
  }
  co_return answered;
}

// The bare graph: one node asking the chat model, streamed in "messages" mode.
std::shared_ptr<const lg::CompiledStateGraph> one_node_graph(std::shared_ptr<lc::FakeChatModel> model) {
  lg::StateGraph graph(lg::StateSchema().messages());
  graph.add_node("agent", [model](rt::Value state, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> {
    std::vector<lc::MessagePtr> messages;
    for (const rt::Value& item : state.get("messages").as_list())
      messages.push_back(item.object_as<lc::BaseMessage>());
    auto answer =
        std::make_shared<lc::AIMessage>(co_await model->ainvoke(std::move(messages), std::move(config)));
    co_return rt::Value::map({{"messages", rt::Value::list({rt::Value(answer)})}});
  });
  graph.set_entry_point("agent");
  return graph.compile();
}

rt::Awaitable<Tally> graph_runs(std::shared_ptr<const lg::CompiledStateGraph> graph, int runs) {
  Tally tally;
  for (int run = 0; run < runs; ++run) {
    rt::Value input = rt::Value::map(
        {{"messages", rt::Value::list({rt::Value(std::make_shared<lc::HumanMessage>("Go."))})}});
    rt::AsyncStream<lg::StreamPart> parts = graph->astream(std::move(input), {}, {lg::STREAM_MESSAGES});
    while (std::optional<lg::StreamPart> part = co_await parts.next()) {
      ++tally.records;
      ++tally.tokens;
    }
    ++tally.finals;
  }
  co_return tally;
}

struct Timed {
  double seconds;
  long allocations;
};

template <class Work>
Timed timed(Work work) {
  const long allocations_before = allocations.load();
  const auto started = std::chrono::steady_clock::now();
  work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {seconds, allocations.load() - allocations_before};
}

int fail(const std::string& problem) {
  std::fprintf(stderr, "a2a_stream_bench: %s\n", problem.c_str());
  return 1;
}

void print_token_line(const std::string& scenario, int n, int runs, const Tally& tally, const Timed& time) {
  const double tokens = static_cast<double>(n) * runs;
  std::printf(
      "{\"scenario\": \"%s\", \"size\": %d, \"runs\": %d, \"peer\": \"none\", \"tokens\": %.0f, \"records\": "
      "%ld, "
      "\"seconds\": %.6f, \"ns_per_token\": %.1f, \"allocs_per_token\": %.2f, \"peak_rss_kib\": %ld}\n",
      scenario.c_str(), n, runs, tokens, tally.records, time.seconds, time.seconds * 1e9 / tokens,
      static_cast<double>(time.allocations) / tokens, ornil::bench::peak_rss_kib());
}

// invoker, chat: N tokens each run must come as N token records, and one final response.
int token_scenario(const std::string& scenario, int n, int runs) {
  const Script script{0, answer_tokens(n)};
  std::shared_ptr<LangGraphReactAgent> agent =
      scenario == "invoker" ? make_bench_agent(std::make_shared<ScriptedInvoker>(script), true)
                            : make_bench_agent(scripted_chat_model(script), true);
  const Tally warm = rt::run(stream_runs(agent, 0, 1));
  if (warm.tokens != n || warm.finals != 1)
    return fail(scenario + ": " + std::to_string(warm.tokens) + " token records and " +
                std::to_string(warm.finals) + " final responses in a run, not " + std::to_string(n) +
                " and 1");
  Tally tally;
  const Timed time = timed([&] { tally = rt::run(stream_runs(agent, 1, runs)); });
  print_token_line(scenario, n, runs, tally, time);
  return 0;
}

int baseline_scenario(int n, int runs) {
  auto graph = one_node_graph(scripted_chat_model(Script{0, answer_tokens(n)}));
  const Tally warm = rt::run(graph_runs(graph, 1));
  if (warm.tokens != n)
    return fail("baseline: " + std::to_string(warm.tokens) + " items, not " + std::to_string(n));
  Tally tally;
  const Timed time = timed([&] { tally = rt::run(graph_runs(graph, runs)); });
  print_token_line("baseline", n, runs, tally, time);
  return 0;
}

// K tool rounds, tokens off: every record of the stream, and the same runs through arun.
int tools_scenario(int k, int runs) {
  const Script script{k, {FINAL_ANSWER}};
  auto agent = make_bench_agent(scripted_chat_model(script), false);
  const Tally warm = rt::run(stream_runs(agent, 0, 1));
  if (warm.finals != 1)
    return fail("tools: " + std::to_string(warm.finals) + " final responses in a run, not 1");
  if (rt::run(arun_runs(agent, 1, 1)) != 1) return fail("tools: arun did not end with the final answer");
  Tally tally;
  const Timed stream_time = timed([&] { tally = rt::run(stream_runs(agent, 2, runs)); });
  long answered = 0;
  const Timed arun_time = timed([&] { answered = rt::run(arun_runs(agent, 2 + runs, runs)); });
  if (answered != runs) return fail("tools: an arun did not end with the final answer");
  const double records = static_cast<double>(tally.records);
  std::printf(
      "{\"scenario\": \"tools\", \"size\": %d, \"runs\": %d, \"peer\": \"none\", \"records\": %ld, "
      "\"records_per_run\": %.1f, \"seconds\": %.6f, \"ns_per_event\": %.1f, \"allocs_per_event\": %.2f, "
      "\"us_per_run\": %.2f, \"arun_seconds\": %.6f, \"arun_us_per_run\": %.2f, \"stream_over_arun\": %.3f, "
      "\"peak_rss_kib\": %ld}\n",
      k, runs, tally.records, records / runs, stream_time.seconds, stream_time.seconds * 1e9 / records,
      static_cast<double>(stream_time.allocations) / records, stream_time.seconds * 1e6 / runs,
      arun_time.seconds, arun_time.seconds * 1e6 / runs, stream_time.seconds / arun_time.seconds,
      ornil::bench::peak_rss_kib());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: a2a_stream_bench invoker|chat|baseline N RUNS | a2a_stream_bench tools K RUNS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string scenario = argv[1];
  const int size = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  if (size < 1 || runs < 1) return usage();

  // The agent logs info lines at each model turn; the figure is the stream's, not the log's.
  ornil_agents::utils::LoggerManager().set_level(rt::logging::WARNING);
  try {
    if (scenario == "invoker" || scenario == "chat") return token_scenario(scenario, size, runs);
    if (scenario == "baseline") return baseline_scenario(size, runs);
    // The graph's default recursion limit (25 steps) bounds a run at 12 tool rounds.
    if (scenario == "tools" && size <= 12) return tools_scenario(size, runs);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return usage();
}
