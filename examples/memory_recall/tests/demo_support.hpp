// What the demo's tests share: the model choice of a command line, reading a program's output,
// and an agent whose runs answer from a function of the query, for the parts that only call arun.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/common/tests/parsed_model_choice.hpp"
#include "ornil_agents/agent/interface.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::memory_recall::testing {

using common::testing::parsed_model_choice;

// The lines of a program's output, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How often `part` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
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
