// A graph agent whose A2A event stream is a script: the records to give, then an error, a wait or
// the end. It records each call of its stream (the query and the named arguments), how many records
// were taken, and runs `on_cleanup` where the stream's clean-up runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/a2a_executor_support.hpp"

namespace executor_test {

namespace lg = ornil::lg;
namespace lc = ornil::lc;
using ornil_agents::agent::AgentKey;
using ornil_agents::agent::BaseLangGraphAgent;
using ornil_agents::agent::LangGraphAgentOptions;

class ScriptedGraphAgent : public BaseLangGraphAgent {
 public:
  ScriptedGraphAgent(AgentKey key, LangGraphAgentOptions options)
      : BaseLangGraphAgent(key, std::move(options)) {}

  std::function<Script(const std::string& query)> script_for;
  std::function<void()> on_cleanup;
  std::vector<rt::Map> calls;  // {"query": ..., then the named arguments}
  int taken = 0;               // records handed to the consumer

  rt::AsyncStream<ornil_agents::schema::A2AEvent> arun_a2a_stream(std::string query,
                                                                  rt::Map kwargs) override {
    rt::Map call{{"query", query}};
    call.update(kwargs);
    calls.push_back(std::move(call));
    return records(script_for(query));
  }

 protected:
  std::shared_ptr<const lg::CompiledStateGraph> define_graph(lg::StateGraph& builder) override {
    builder.add_node("idle", &idle);
    builder.set_entry_point("idle");
    return builder.compile(checkpointer);
  }
  rt::Value _prepare_graph_input(const rt::Value&, const rt::Map&) override { return rt::make_map(); }
  rt::Value _format_graph_output(const rt::Value& state) override { return state; }

 private:
  static rt::Awaitable<rt::Value> idle(rt::Value, lc::RunnableConfig) { co_return rt::make_map(); }

  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() {
      if (run) run();
    }
  };

  rt::AsyncStream<ornil_agents::schema::A2AEvent> records(Script script) {
    Cleanup cleanup{on_cleanup};
    for (const rt::Map& item : script.records) {
      ++taken;
      co_yield item;
    }
    if (script.hold) co_await script.hold->wait();
    if (!script.raise.empty()) throw rt::RuntimeError(script.raise);
  }
};

}  // namespace executor_test
