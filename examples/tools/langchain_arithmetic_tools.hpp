// add_numbers: integer addition as a chat-layer tool, answering as the agent kit's add_numbers
// does (adk_arithmetic_tools.hpp), under a description of its own. One tool object serves the whole
// process.
//
//   rt::Map args{{"a", 23}, {"b", 47}};
//   co_await langchain_arithmetic_tools::add_numbers()->ainvoke(args);   // "70"
#pragma once

#include <memory>
#include <string_view>

#include "platform/chat/structured_tool.hpp"

namespace ornil_agents::examples::tools::langchain_arithmetic_tools {

inline constexpr std::string_view ADD_NUMBERS_DOC = R"(Adds two numbers and returns the result as a string.

This is a self-contained LangChain tool.
For example:
add_numbers(a=5, b=3))";

// The tool "add_numbers" over `a` and `b` (required integers).
const std::shared_ptr<ornil::lc::StructuredTool>& add_numbers();

}  // namespace ornil_agents::examples::tools::langchain_arithmetic_tools
