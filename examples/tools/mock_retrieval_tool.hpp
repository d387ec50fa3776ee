// mock_retrieval: a stand-in for a retrieval back end, for exercising reference propagation. It
// answers with one sentence naming the query, and its reference hook gives two fixed chunks that
// name the query again.
//
//   auto retrieval = std::make_shared<MockRetrievalTool>();
//   std::string text = retrieval->_run("Get test information");
//   // "Mock retrieval result for: Get test information"
//   rt::Value chunks = retrieval->_format_agent_reference(text);
//   // "Mock reference 1 for query: Get test information", "Mock reference 2 for query: ..."
#pragma once

#include <string>
#include <string_view>

#include "examples/tools/reference_tool.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// What the answer begins with, the query following it unchanged.
inline constexpr std::string_view MOCK_RETRIEVAL_RESULT_PREFIX = "Mock retrieval result for: ";

// The argument schema "MockRetrievalInput": `query`, required, "Search query".
const ornil::lc::ToolSchema& mock_retrieval_input_schema();

class MockRetrievalTool : public ReferenceTool {
 public:
  // "mock_retrieval", "Mock retrieval tool that returns sample references for testing reference
  // propagation.", save_output_history true, unless `fields` say otherwise.
  explicit MockRetrievalTool(ToolFields fields = {});

  std::string type_name() const override { return "MockRetrievalTool"; }

  // MOCK_RETRIEVAL_RESULT_PREFIX followed by the query as it is; any text, the empty one included.
  std::string _run(const std::string& query) const;

  // Two new chunks, "Mock reference 1 for query: <query>" and "... 2 ...", each with metadata
  // {"tool_name": "mock_retrieval" (whatever this instance is named), "source": "Mock Database",
  // "title": "Mock Reference 1" or "2"}. The query is what follows the prefix in this tool's own
  // answer; in any other text, the part after its last ":" with surrounding whitespace cut off
  // (the whole text when it has none). TypeError for an output that is no text.
  ornil::rt::Value _format_agent_reference(const ornil::rt::Value& tool_output) const override;

 protected:
  ornil::rt::Value _run_checked(const ornil::rt::Map& args) const override;
};

}  // namespace ornil_agents::examples::tools
