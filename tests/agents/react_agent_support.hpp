// Stand-ins the ReAct agent tests share: a model invoker that answers from a script in process, an
// event handler that records what it is given, and a recall agent that answers from a script.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/agent/memory_recall_agent_factory.hpp"
#include "platform/core/event.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "runtime/value/errors.hpp"

namespace react_test {

namespace rt = ornil::rt;
namespace inf = ornil_inference;
using namespace ornil_agents::agent;

// Answers each call with the next scripted output, first emitting its text when it streams, and
// records the messages of every call.
class ScriptedInvoker : public inf::BaseLMInvoker {
 public:
  explicit ScriptedInvoker(std::deque<inf::LMOutput> outputs = {})
      : BaseLMInvoker(inf::ModelId::from_string("openai/gpt-4o-mini"),
                      std::make_shared<ornil_core::RetryConfig>(), {}),
        outputs_(std::move(outputs)) {}

  std::vector<std::vector<inf::Message>> calls;
  std::vector<bool> streamed;  // per call: whether it was given an emitter

  void push(inf::LMOutput output) { outputs_.push_back(std::move(output)); }

 protected:
  rt::Awaitable<inf::LMOutput> attempt(const inf::Conversation& messages, const rt::Map&,
                                       inf::StreamSink& sink) override {
    calls.push_back(*messages);
    streamed.push_back(sink.streaming());
    if (outputs_.empty()) throw rt::RuntimeError("the script has no answer left");
    inf::LMOutput output = std::move(outputs_.front());
    outputs_.pop_front();
    if (sink.streaming()) co_await sink.text(output.response);
    co_return output;
  }

 private:
  std::deque<inf::LMOutput> outputs_;
};

inline inf::LMOutput answer(std::string text, std::vector<inf::ToolCall> tool_calls = {},
                            std::optional<inf::TokenUsage> usage = std::nullopt) {
  inf::LMOutput output;
  output.response = std::move(text);
  output.tool_calls = std::move(tool_calls);
  output.token_usage = usage;
  return output;
}

// Keeps every value emitted to it.
class RecordingHandler : public ornil_core::EventHandler {
 public:
  using EventHandler::EventHandler;
  std::vector<rt::Value> values;
  rt::Awaitable<void> handle(const ornil_core::Event& event) override {
    values.push_back(event.value);
    co_return;
  }
};

// A recall agent that answers {"output": the scripted text} (the query itself when none is
// scripted), or fails, and records each query with its options.
class ScriptedRecallAgent : public AgentInterface {
 public:
  explicit ScriptedRecallAgent(MemoryRecallAgentParams params)
      : AgentInterface("MemoryRecallAgent", "recall"), params(std::move(params)) {}

  MemoryRecallAgentParams params;
  std::optional<rt::Value> output;     // none: the result has no "output"
  std::optional<std::string> failure;  // raised as a RuntimeError
  std::vector<std::pair<std::string, rt::Map>> runs;

  rt::Awaitable<rt::Map> arun(std::string query, rt::Map kwargs) override {
    runs.emplace_back(query, kwargs);
    if (failure) throw rt::RuntimeError(*failure);
    rt::Map result;
    if (output) result.set("output", *output);
    co_return result;
  }
  rt::Map run(const std::string&, const rt::Map&) override { not_implemented("run"); }
  rt::AsyncStream<rt::Value> arun_stream(std::string, rt::Map) override { not_implemented("arun_stream"); }
  void add_mcp_server(const rt::Map&) override { not_implemented("add_mcp_server"); }
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard>) override {
    not_implemented("register_a2a_agents");
  }
};

// Puts a factory of scripted recall agents in place while it lives; `made` holds every agent made.
class ScriptedRecallFactory {
 public:
  ScriptedRecallFactory()
      : previous_(set_memory_recall_agent_factory([this](MemoryRecallAgentParams params) {
          made.push_back(std::make_shared<ScriptedRecallAgent>(std::move(params)));
          if (next_output) made.back()->output = next_output;
          return made.back();
        })) {}
  ~ScriptedRecallFactory() { set_memory_recall_agent_factory(std::move(previous_)); }
  ScriptedRecallFactory(const ScriptedRecallFactory&) = delete;
  ScriptedRecallFactory& operator=(const ScriptedRecallFactory&) = delete;

  std::vector<std::shared_ptr<ScriptedRecallAgent>> made;
  std::optional<rt::Value> next_output;  // given to each agent made from now on

 private:
  MemoryRecallAgentFactory previous_;
};

}  // namespace react_test
