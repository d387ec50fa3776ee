// What the demo's tests share: the model choice of an offline run, and an agent whose runs answer
// from a function of the query, for the parts that only call arun.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/interface.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::memory_recall::testing {

// The model choice a program parses from `args` (e.g. {"--model-url", url}).
inline std::unique_ptr<common::ModelChoice> parsed_models(std::vector<std::string> args) {
  auto models = std::make_unique<common::ModelChoice>();
  CLI::App app;
  models->add_options(app);
  args.insert(args.begin(), "demo_memory_recall");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  app.parse(static_cast<int>(argv.size()), argv.data());
  return models;
}

// Answers from a function of the query; what it was asked is kept, and the function may raise to
// fail a run.
class ScriptedAgent : public agent::AgentInterface {
 public:
  using Answer = std::function<ornil::rt::Map(const std::string& query)>;
  ScriptedAgent(std::string name, Answer answer)
      : AgentInterface(std::move(name), ""), answer_(std::move(answer)) {}

  // Each run's query and options, in order.
  std::vector<std::pair<std::string, ornil::rt::Map>> runs;

  ornil::rt::Awaitable<ornil::rt::Map> arun(std::string query, ornil::rt::Map kwargs) override {
    runs.emplace_back(query, kwargs);
    co_return answer_(query);
  }
  ornil::rt::Map run(const std::string&, const ornil::rt::Map&) override { not_implemented("run"); }
  ornil::rt::AsyncStream<ornil::rt::Value> arun_stream(std::string, ornil::rt::Map) override {
    not_implemented("arun_stream");
  }
  void add_mcp_server(const ornil::rt::Map&) override { not_implemented("add_mcp_server"); }
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard>) override {
    not_implemented("register_a2a_agents");
  }

 private:
  Answer answer_;
};

// A run result answering `output`.
inline ornil::rt::Map answer(ornil::rt::Value output, ornil::rt::Value messages = ornil::rt::make_list()) {
  return ornil::rt::Map{{"output", std::move(output)},
                        {"full_final_state", ornil::rt::Value::map({{"messages", std::move(messages)}})}};
}

}  // namespace ornil_agents::examples::memory_recall::testing
