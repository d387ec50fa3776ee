// What a planning agent decides and what came of it: an action (one tool call it plans), a finish
// (its answer), and a step (an action with the tool's observation). The agent executor exchanges
// them with its planning agent (agent_executor.hpp).
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::lc {

struct AgentAction {
  AgentAction(std::string tool, rt::Value tool_input, std::string log)
      : tool(std::move(tool)), tool_input(std::move(tool_input)), log(std::move(log)) {}

  std::string tool;      // the tool's name
  rt::Value tool_input;  // a mapping of arguments, or a text
  std::string log;       // how the agent came to it, for the record

  bool operator==(const AgentAction&) const = default;
};

struct AgentFinish {
  AgentFinish(rt::Map return_values, std::string log)
      : return_values(std::move(return_values)), log(std::move(log)) {}

  rt::Map return_values;  // the run's outputs, e.g. {"output": answer}
  std::string log;

  bool operator==(const AgentFinish&) const = default;
};

// An action and its observation (the tool's result).
struct AgentStep {
  AgentStep(AgentAction action, rt::Value observation)
      : action(std::move(action)), observation(std::move(observation)) {}

  AgentAction action;
  rt::Value observation;

  bool operator==(const AgentStep&) const = default;
};

// What one planning turn gives: the actions to take next, or the answer.
using AgentPlan = std::variant<std::vector<AgentAction>, AgentFinish>;

}  // namespace ornil::lc
