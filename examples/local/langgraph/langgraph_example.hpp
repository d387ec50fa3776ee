// langgraph_example: a LangGraph agent that adds numbers with add_numbers answers one arithmetic
// question, printed whole. The plain member of hello_world_langgraph, and what the telemetry demo
// serves.
//
//   co_await langgraph_example(model);          // six lines on standard output
//   std::ostringstream text;
//   co_await langgraph_example(model, text);    // the same six lines, in `text`
//
// Builds a new agent on every call and starts no loop, so a caller awaits it on a loop it runs. A
// failed run raises the agent's error ("Agent 'LangGraphArithmeticAgent': Graph execution failed:
// ...") after the first four lines.
#pragma once

#include <iostream>
#include <memory>
#include <ostream>
#include <string_view>

#include "platform/chat/chat_model.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil_agents::examples::hello_world_langgraph {

inline constexpr std::string_view ARITHMETIC_QUESTION =
    "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";

// The question run with `model` (the Part's is ChatOpenAI "gpt-4.1" at temperature 0), printed on
// `out`: "--- Agent: LangGraphArithmeticAgent ---", "Query: " and the question, an empty line,
// "Running arun...", "[arun] Final Response: " and the answer, "--- End of LangGraph Example ---".
ornil::rt::Awaitable<void> langgraph_example(std::shared_ptr<ornil::lc::BaseChatModel> model,
                                             std::ostream& out = std::cout);

}  // namespace ornil_agents::examples::hello_world_langgraph
