/*
 * Wraps the agent kit's integer addition as a chat-layer tool, sharing its schema and its
 * calculation so that the two cannot drift apart.
 */
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include <string>

#include "examples/tools/adk_arithmetic_tools.hpp"

namespace ornil_agents::examples::tools::langchain_arithmetic_tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

const std::shared_ptr<lc::StructuredTool>& add_numbers() {
  // Built once, on the first call, even when several threads make it together.
  static const std::shared_ptr<lc::StructuredTool> tool = lc::StructuredTool::from_function(
      "add_numbers", std::string(ADD_NUMBERS_DOC), adk_arithmetic_tools::two_integers_schema("add_numbers"),
      [](const rt::Map& args) { return rt::Value(adk_arithmetic_tools::add_numbers_of(args)); });
  return tool;
}

}  // namespace ornil_agents::examples::tools::langchain_arithmetic_tools
