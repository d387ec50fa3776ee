// The ReAct agent end to end in one process, its model scripted: each run asks the model TURNS
// times, each answer calling TOOLS trivial tools at once, and then gets the final answer. Prints
// one JSON line with the graph steps per second (2 * TURNS + 1 steps a run: each model turn and
// each tools step) and the peak resident size.
//
//   react_bench invoker|chat TURNS TOOLS RUNS [CONCURRENT]
//
// "invoker" scripts a model invoker, "chat" a chat model (lc::FakeChatModel). CONCURRENT runs go on
// at once on the one agent (default 1). The script answers from the conversation itself, so
// concurrent runs never take each other's turns. bench/react_bench_langgraph.mjs is the twin.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/peak_memory.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "runtime/async.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace inf = ornil_inference;
using namespace ornil_agents::agent;

constexpr const char* FINAL_ANSWER = "done";

struct Script {
  int turns;
  int tools;
};

std::string call_id(int turn, int tool) {
  return "call_" + std::to_string(turn) + "_" + std::to_string(tool);
}
std::string tool_name(int tool) { return "tool_" + std::to_string(tool); }

class ScriptedInvoker : public inf::BaseLMInvoker {
 public:
  explicit ScriptedInvoker(Script script)
      : BaseLMInvoker(inf::ModelId::from_string("openai/gpt-4o-mini"),
                      std::make_shared<ornil_core::RetryConfig>(), {}),
        script_(script) {}

 protected:
  rt::Awaitable<inf::LMOutput> attempt(const inf::Conversation& messages, const rt::Map&,
                                       inf::StreamSink&) override {
    const int turn =
        static_cast<int>(std::count_if(messages->begin(), messages->end(), [](const inf::Message& m) {
          return m.role() == inf::MessageRole::ASSISTANT;
        }));
    inf::LMOutput output;
    if (turn < script_.turns) {
      for (int i = 0; i < script_.tools; ++i)
        output.tool_calls.push_back({call_id(turn, i), tool_name(i), rt::Map{{"n", i}}});
    } else {
      output.response = FINAL_ANSWER;
    }
    co_return output;
  }

 private:
  Script script_;
};

std::shared_ptr<lc::FakeChatModel> scripted_chat_model(Script script) {
  return std::make_shared<lc::FakeChatModel>([script](const std::vector<lc::MessagePtr>& messages) {
    const int turn =
        static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const lc::MessagePtr& m) {
          return std::dynamic_pointer_cast<lc::AIMessage>(m) != nullptr;
        }));
    lc::ScriptedAnswer answer;
    if (turn < script.turns) {
      for (int i = 0; i < script.tools; ++i)
        answer.tool_calls.push_back(lc::ToolCall{call_id(turn, i), tool_name(i), rt::Map{{"n", i}}});
    } else {
      answer.tokens = {FINAL_ANSWER};
    }
    return answer;
  });
}

rt::Value trivial_tools(int count) {
  rt::List tools;
  for (int i = 0; i < count; ++i) {
    lc::ToolSchema schema = lc::ToolSchema::Builder("Args").field("n", lc::arg_integer(), true).build();
    tools.push_back(rt::Value(lc::StructuredTool::from_function(
        tool_name(i), "Returns its number", std::move(schema),
        [](rt::Map args) -> rt::Awaitable<rt::Value> { co_return rt::Value("ok " + args.at("n").str()); })));
  }
  return rt::Value(std::move(tools));
}

// Runs until `next` reaches `runs`; false when a run did not end with the final answer.
rt::Awaitable<bool> run_until(std::shared_ptr<LangGraphReactAgent> agent, std::shared_ptr<int> next,
                              int runs) {
  bool all_right = true;
  while (*next < runs) {
    // A thread of its own for each run, named here: a generated one would be logged at info level.
    rt::Map kwargs{{"configurable", rt::Value::map({{"thread_id", "run-" + std::to_string((*next)++)}})}};
    rt::Map result = co_await agent->arun("Go.", std::move(kwargs));
    all_right = all_right && result.get("output") == rt::Value(FINAL_ANSWER);
  }
  co_return all_right;
}

rt::Awaitable<bool> run_all(std::shared_ptr<LangGraphReactAgent> agent, int runs, int concurrent) {
  auto next = std::make_shared<int>(0);
  std::vector<rt::Awaitable<bool>> workers;
  for (int i = 0; i < concurrent; ++i) workers.push_back(run_until(agent, next, runs));
  std::vector<bool> outcomes = co_await rt::gather(std::move(workers));
  co_return std::all_of(outcomes.begin(), outcomes.end(), [](bool ok) { return ok; });
}

int usage() {
  std::fprintf(stderr, "usage: react_bench invoker|chat TURNS TOOLS RUNS [CONCURRENT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return usage();
  const std::string model_kind = argv[1];
  const Script script{std::atoi(argv[2]), std::atoi(argv[3])};
  const int runs = std::atoi(argv[4]);
  const int concurrent = argc == 6 ? std::atoi(argv[5]) : 1;
  // The graph's default recursion limit (25 steps) bounds a run at 12 turns.
  if (script.turns < 0 || script.turns > 12 || script.tools < 1 || runs < 1 || concurrent < 1) return usage();

  // The agent logs two info lines a model turn; LangGraph.js logs nothing, so both run quiet.
  ornil_agents::utils::LoggerManager().set_level(rt::logging::WARNING);

  ReactAgentOptions options;
  options.name = "bench";
  options.instruction = "Use the tools, then answer.";
  options.tools = trivial_tools(script.tools);
  if (model_kind == "invoker")
    options.model = std::make_shared<ScriptedInvoker>(script);
  else if (model_kind == "chat")
    options.model = scripted_chat_model(script);
  else
    return usage();
  std::shared_ptr<LangGraphReactAgent> agent = make_agent<LangGraphReactAgent>(std::move(options));

  if (!rt::run(run_all(agent, 1, 1))) {  // warm-up, and a check of the script
    std::fprintf(stderr, "a run did not end with the final answer\n");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const bool all_right = rt::run(run_all(agent, runs, concurrent));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!all_right) {
    std::fprintf(stderr, "a run did not end with the final answer\n");
    return 1;
  }
  const double steps = static_cast<double>(2 * script.turns + 1) * runs;
  std::printf(
      "{\"model\": \"%s\", \"turns\": %d, \"tools\": %d, \"runs\": %d, \"concurrent\": %d, \"steps\": %.0f, "
      "\"seconds\": %.6f, \"steps_per_second\": %.1f, \"peak_rss_kib\": %ld}\n",
      model_kind.c_str(), script.turns, script.tools, runs, concurrent, steps, seconds, steps / seconds,
      ornil::bench::peak_rss_kib());
  return 0;
}
