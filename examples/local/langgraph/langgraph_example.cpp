/*
 * Wraps the caller's chat model in an agent with a single tool, then awaits one run of it, writing
 * the question before the await and the answer after.
 */
#include "examples/local/langgraph/langgraph_example.hpp"

#include <string>
#include <utility>

#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/text/terminal_text.hpp"

namespace ornil_agents::examples::hello_world_langgraph {

namespace rt = ornil::rt;

namespace {

std::shared_ptr<agent::LangGraphAgent> arithmetic_agent(std::shared_ptr<ornil::lc::BaseChatModel> model) {
  agent::ReactAgentOptions options;
  options.name = "LangGraphArithmeticAgent";
  options.instruction = "You are a helpful assistant that can add two numbers using the add_numbers tool.";
  options.model = std::move(model);
  options.tools = rt::Value::list({tools::langchain_arithmetic_tools::add_numbers()});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

}  // namespace

// `out` is held by reference across the await, so the stream must outlive the whole run, not just
// the call.
rt::Awaitable<void> langgraph_example(std::shared_ptr<ornil::lc::BaseChatModel> model, std::ostream& out) {
  auto langgraph_agent = arithmetic_agent(std::move(model));

  out << "--- Agent: " << langgraph_agent->name << " ---\n";
  out << "Query: " << ARITHMETIC_QUESTION << "\n";
  out << "\nRunning arun...\n";
  // The thread id is fixed, so every call names the same thread even though each has its own
  // agent.
  rt::Map kwargs{{"configurable", rt::Value::map({{"thread_id", "lgraph_arith_example_arun"}})}};
  // A correct answer ends at 85: 23 + 47 = 70, 70 + 10 = 80, 80 + 5 = 85.
  const rt::Map result = co_await langgraph_agent->arun(std::string(ARITHMETIC_QUESTION), std::move(kwargs));
  out << "[arun] Final Response: " << rt::terminal_text(result.get("output").str()) << "\n";
  out << "--- End of LangGraph Example ---\n";
}

}  // namespace ornil_agents::examples::hello_world_langgraph
