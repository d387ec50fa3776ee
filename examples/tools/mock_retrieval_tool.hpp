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

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// What the answer begins with, the query following it unchanged.
inline constexpr std::string_view MOCK_RETRIEVAL_RESULT_PREFIX = "Mock retrieval result for: ";

// The argument schema "MockRetrievalInput": `query`, required, "Search query".
const ornil::lc::ToolSchema& mock_retrieval_input_schema();

class MockRetrievalTool : public ornil::lc::BaseTool {
 public:
  // "mock_retrieval", "Mock retrieval tool that returns sample references for testing reference
  // propagation.", save_output_history true, unless `fields` say otherwise.
  explicit MockRetrievalTool(ToolFields fields = {});

  std::string type_name() const override { return "MockRetrievalTool"; }
  bool save_output_history() const override { return save_output_history_; }

  // MOCK_RETRIEVAL_RESULT_PREFIX followed by the query as it is; any text, the empty one included.
  std::string _run(const std::string& query) const;

  bool has_reference_formatter() const override { return true; }
  ornil::rt::Value format_agent_reference(const ornil::rt::Value& output) override {
    return _format_agent_reference(output);
  }
  // Two new chunks, "Mock reference 1 for query: <query>" and "... 2 ...", each with metadata
  // {"tool_name": "mock_retrieval" (whatever this instance is named), "source": "Mock Database",
  // "title": "Mock Reference 1" or "2"}. The query is what follows the prefix in this tool's own
  // answer; in any other text, the part after its last ":" with surrounding whitespace cut off
  // (the whole text when it has none). TypeError for an output that is no text.
  ornil::rt::Value _format_agent_reference(const ornil::rt::Value& tool_output) const;

 protected:
  // _run on the worker pool.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;

 private:
  bool save_output_history_;
};

}  // namespace ornil_agents::examples::tools
