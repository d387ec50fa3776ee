// One step of a run as the runner reports it and the session keeps it: the user's message, a model
// turn, the responses of the tools it called, or a credential request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/adk/types.hpp"

namespace ornil::adk {

struct Event {
  std::string id;             // a new random id per event
  std::string invocation_id;  // the run's
  std::string author;         // "user", or the name of the agent whose turn it was
  std::optional<Content> content;
  double timestamp = 0;  // seconds since the epoch
  // Calls that stay open after the run ends, answered in a later run (a credential request).
  std::optional<std::vector<std::string>> long_running_tool_ids;

  // An event with a new id and the current time.
  static Event make(std::string invocation_id, std::string author, std::optional<Content> content);

  std::vector<FunctionCall> function_calls() const;
  std::vector<FunctionResponse> function_responses() const;
  // The answer that ends a run: an event not authored by the user that carries no function call
  // and no function response, or one that lists long-running calls.
  bool is_final_response() const;
};

}  // namespace ornil::adk
