// A ReAct agent keeping a marked tool's output through its tool output manager, on the scripted model
// server: the manager is only ever called off the agent's loop.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace fakes = ornil::fakes;
using namespace ornil_agents::agent;
using ornil_agents::utils::langgraph::StoreOutputParams;
using ornil_agents::utils::langgraph::ToolOutput;
namespace langgraph = ornil_agents::utils::langgraph;

// Notes the thread of every call the agent makes into it.
class ThreadNotingManager : public langgraph::ToolOutputManager {
 public:
  // Each of the four overrides notes the calling thread before handing the call to the base class,
  // so a call is recorded even if the base then throws and the real behaviour stays unchanged.
  void store_output(const StoreOutputParams& params) override {
    note();
    langgraph::ToolOutputManager::store_output(params);
  }
  std::optional<ToolOutput> get_output(const std::string& call_id, const std::string& thread_id) override {
    note();
    return langgraph::ToolOutputManager::get_output(call_id, thread_id);
  }
  bool has_outputs(const std::optional<std::string>& thread_id) const override {
    note();
    return langgraph::ToolOutputManager::has_outputs(thread_id);
  }
  std::string generate_summary(const std::string& thread_id, std::int64_t max_entries) const override {
    note();
    return langgraph::ToolOutputManager::generate_summary(thread_id, max_entries);
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard guard(mutex_);
    return threads_;
  }

 private:
  // Const because the const overrides has_outputs and generate_summary call it too, which is why
  // the mutex and the set are mutable. The lock lets calls from several threads record themselves
  // while threads() copies the set.
  void note() const {
    std::lock_guard guard(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> threads_;
};

class StoredTool : public lc::StructuredTool {
 public:
  using StructuredTool::StructuredTool;
  // This is the mark that sends the tool's result to the manager; the consume tool below is a
  // plain StructuredTool without it.
  bool store_final_output() const override { return true; }
};

fakes::ScriptedReply calls(std::vector<fakes::ScriptedToolCall> tool_calls) {
  fakes::ScriptedReply reply;
  reply.tool_calls = std::move(tool_calls);
  return reply;
}

class ToolOutputAgent : public graph_agent_test::GraphAgentFixture {};

// Runs a whole conversation in which one tool's stored result becomes another tool's argument,
// then compares the threads seen by the manager with the thread the loop ran on.
TEST_F(ToolOutputAgent, TheManagerIsCalledOffTheLoopAndReferencesResolveToTheStoredMap) {
  auto manager = std::make_shared<ThreadNotingManager>();
  std::thread::id loop_thread;
  const rt::Value rows = rt::Value::map({{"rows", rt::Value::list({1, 2, 3})}});
  auto report = std::make_shared<StoredTool>(
      "report", "makes rows", lc::ToolSchema::Builder("report").build(),
      lc::StructuredTool::AsyncFunction([&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
        loop_thread = std::this_thread::get_id();  // an asynchronous tool runs on the loop
        co_return rt::Value::map({{"result", rows}});
      }));
  // Filled by the consume tool through a captured reference and read after the run has finished,
  // so it needs no lock here.
  std::vector<rt::Value> received;
  auto consume = lc::StructuredTool::from_function(
      "consume", "reads rows", lc::ToolSchema::Builder("consume").field("data", lc::arg_any(), true).build(),
      [&](const rt::Map& args) {
        received.push_back(args.at("data"));
        return rt::Value("consumed");
      });
  // The replies are scripted in conversation order: call report, call consume, then finish with
  // text. The id call_r given here is the one the second reply's $tool_output.call_r refers to, so
  // the two must be changed together.
  fake->push(calls({{"call_r", "report", "{}"}}));
  fake->push(calls({{"call_s", "consume", R"({"data": "$tool_output.call_r"})"}}));
  fake->push(fakes::ScriptedReply::text("Done."));

  ReactAgentOptions options{.name = "keeper", .instruction = "Use the tools."};
  options.tools = rt::Value::list({rt::Value(report), rt::Value(consume)});
  options.tool_output_manager = manager;
  auto agent = make_agent<LangGraphReactAgent>(on_fake_model(std::move(options)));
  const rt::Map result = rt::run_blocking(
      agent->arun("report then consume", {{"configurable", rt::Value::map({{"thread_id", "t1"}})}}));

  EXPECT_EQ(result.get("output"), rt::Value("Done."));
  ASSERT_EQ(received.size(), 1u);
  // The argument arrives as the map that report put under "result", without that wrapper and not
  // as text or as the unresolved reference.
  EXPECT_EQ(received[0], rows);
  // A default-constructed id stands for no thread. If report had never run, the count of zero
  // below would hold without proving anything.
  ASSERT_NE(loop_thread, std::thread::id());
  EXPECT_FALSE(manager->threads().empty());
  EXPECT_EQ(manager->threads().count(loop_thread), 0u);
  // Index 1 is the second request, the first one sent after report has finished, so its leading
  // message can already list the stored output.
  const std::string instruction =
      fake->requests().at(1).body.get("messages").as_list()[0].get("content").str();
  EXPECT_NE(instruction.find("\"reference\": \"$tool_output.call_r\""), std::string::npos) << instruction;
}

}  // namespace
