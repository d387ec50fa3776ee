/*
 * Answers a query with a made-up sentence and later turns that sentence back into sample
 * references. _run_checked takes the query from the arguments and calls _run;
 * _format_agent_reference is given just the output text, so query_of has to recover the query from
 * it. MOCK_RETRIEVAL_RESULT_PREFIX ties the two steps together, written by the one and recognized
 * by the other, and no state is kept between them.
 */
#include "examples/tools/mock_retrieval_tool.hpp"

#include <utility>

#include "platform/core/chunk.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

// The query behind an output. This tool's own answer gives the query back whole, colons and
// blanks included; a text of other origin is read by its last ":".
std::string query_of(std::string_view output) {
  // substr shortens its count at the end of the text, so an output shorter than the prefix
  // compares unequal without throwing. "Mock retrieval result for: a: b" gives "a: b" here, where
  // the search for the last colon would give just "b".
  if (output.substr(0, MOCK_RETRIEVAL_RESULT_PREFIX.size()) == MOCK_RETRIEVAL_RESULT_PREFIX)
    return std::string(output.substr(MOCK_RETRIEVAL_RESULT_PREFIX.size()));
  // "Source: db: paris " gives "paris", and a text that ends in its colon gives an empty query.
  const std::size_t colon = output.rfind(':');
  const std::string_view last = colon == std::string_view::npos ? output : output.substr(colon + 1);
  return std::string(rt::unicode::strip(last));
}

rt::Value reference(int number, const std::string& query) {
  const std::string n = std::to_string(number);
  return rt::Value(ornil_core::Chunk::make(
      "Mock reference " + n + " for query: " + query,
      rt::Value::map(
          {{"tool_name", "mock_retrieval"}, {"source", "Mock Database"}, {"title", "Mock Reference " + n}})));
}

}  // namespace

const lc::ToolSchema& mock_retrieval_input_schema() {
  static const lc::ToolSchema schema = lc::ToolSchema::Builder("MockRetrievalInput")
                                           .description("Input schema for the MockRetrievalTool.")
                                           .field("query", lc::arg_string("Search query"), true)
                                           .build();
  return schema;
}

MockRetrievalTool::MockRetrievalTool(ToolFields fields)
    : ReferenceTool(fields, "mock_retrieval",
                    "Mock retrieval tool that returns sample references for testing reference propagation.",
                    mock_retrieval_input_schema()) {}

std::string MockRetrievalTool::_run(const std::string& query) const {
  return std::string(MOCK_RETRIEVAL_RESULT_PREFIX) + query;
}

rt::Value MockRetrievalTool::_run_checked(const rt::Map& args) const {
  return rt::Value(_run(args.at("query").as_text()));
}

rt::Value MockRetrievalTool::_format_agent_reference(const rt::Value& tool_output) const {
  if (!tool_output.is_text())
    throw rt::TypeError("the retrieval output is a text, not " + tool_output.type_name());
  const std::string query = query_of(tool_output.as_text());
  return rt::Value::list({reference(1, query), reference(2, query)});
}

}  // namespace ornil_agents::examples::tools
