// The mock retrieval: its answer names the query, and its hook gives two chunks naming it again.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/mock_retrieval_tool.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace tools = ornil_agents::examples::tools;
using ornil_core::Chunk;

// Takes the text of each chunk in list order. An item that is no Chunk would give a null pointer
// here, so pass in nothing but hook results.
std::vector<std::string> contents(const rt::Value& chunks) {
  std::vector<std::string> out;
  for (const rt::Value& item : chunks.as_list()) out.push_back(item.object_as<Chunk>()->content.as_text());
  return out;
}

// Members are built in the order written and destroyed in reverse, so the logger manager is there
// before the log capture and outlives it.
class ExampleToolsRetrieval : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  std::shared_ptr<tools::MockRetrievalTool> tool = std::make_shared<tools::MockRetrievalTool>();
};

TEST_F(ExampleToolsRetrieval, AnswerAndReferencesNameTheQuery) {
  EXPECT_EQ(tool->name, "mock_retrieval");
  EXPECT_EQ(tool->description,
            "Mock retrieval tool that returns sample references for testing reference propagation.");
  EXPECT_TRUE(tool->save_output_history());
  const std::string output = tool->_run("Get test information");
  EXPECT_EQ(output, "Mock retrieval result for: Get test information");
  EXPECT_EQ(rt::run(tool->ainvoke(rt::Map{{"query", "Get test information"}})), rt::Value(output));

  // The hook is handed the answer text alone, so the query in its chunks has to be recovered from
  // that text.
  const rt::Value chunks = tool->_format_agent_reference(output);
  ASSERT_EQ(chunks.as_list().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto chunk = chunks.as_list()[i].object_as<Chunk>();
    // Titles and contents count from 1 while the list counts from 0.
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(chunk->content, rt::Value("Mock reference " + n + " for query: Get test information"));
    EXPECT_EQ(chunk->metadata.as_map().keys(), (std::vector<std::string>{"tool_name", "source", "title"}));
    EXPECT_EQ(chunk->metadata, rt::Value::map({{"tool_name", "mock_retrieval"},
                                               {"source", "Mock Database"},
                                               {"title", "Mock Reference " + n}}));
  }
  // Through the agent's extraction both are kept, first then second.
  EXPECT_EQ(contents(ornil_agents::utils::extract_references_from_tool(*tool, output)), contents(chunks));
}

TEST_F(ExampleToolsRetrieval, QueryIsRecoveredWholeFromTheToolsOwnAnswer) {
  struct Case {
    std::string text;   // the hook's input
    std::string query;  // what the references name
  };
  // The first four texts are the tool's own answers, from which the query comes back unchanged,
  // spaces and colons included. Taking the part after the last colon would turn "a:b:c" into "c",
  // so the tool's own prefix has to be recognised first. For other texts that rule does apply:
  // "Found: some: thing " leaves " thing ", trimmed to "thing", and "ends with:" leaves nothing.
  const std::vector<Case> cases = {
      {tool->_run(""), ""},
      {tool->_run("label: word"), "label: word"},  // the query asked, colon and all
      {tool->_run("  padded  "), "  padded  "},
      {tool->_run("a:b:c"), "a:b:c"},
      // Other texts: the trimmed part after the last ":".
      {"  no colon here  ", "no colon here"},
      {"Found: some: thing ", "thing"},
      {"ends with:", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contents(tool->_format_agent_reference(c.text)),
              (std::vector<std::string>{"Mock reference 1 for query: " + c.query,
                                        "Mock reference 2 for query: " + c.query}))
        << c.text;
  }
}

TEST_F(ExampleToolsRetrieval, EveryCallBuildsNewChunksAndKeepsItsToolNameLabel) {
  const rt::Value first = tool->_format_agent_reference("q");
  // Spoils the first result in two ways, a changed title and an emptied list. If the hook handed
  // out shared chunks or a shared list, the second call would show one or the other.
  first.as_list()[0].object_as<Chunk>()->metadata.as_map().set("title", "changed");
  first.as_list().clear();
  const rt::Value second = tool->_format_agent_reference("q");
  ASSERT_EQ(second.as_list().size(), 2u);
  EXPECT_EQ(second.as_list()[0].object_as<Chunk>()->metadata.get("title"), rt::Value("Mock Reference 1"));

  // The label in the metadata is fixed: it stays "mock_retrieval" though this tool is called
  // "lookup".
  tools::MockRetrievalTool renamed({.name = "lookup"});
  EXPECT_EQ(renamed.name, "lookup");
  EXPECT_EQ(renamed._format_agent_reference("q").as_list()[0].object_as<Chunk>()->metadata.get("tool_name"),
            rt::Value("mock_retrieval"));
}

TEST_F(ExampleToolsRetrieval, BadInputIsRefusedOrReportedAsNoReferences) {
  // A missing query and one of the wrong type are both stopped by the schema, before the tool
  // runs.
  EXPECT_THROW(rt::run(tool->ainvoke(rt::make_map())), rt::ValidationError);
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"query", 3}})), rt::ValidationError);
  // Called directly, the hook throws on input that is no text. Through the agent's extraction, the
  // same input gives an empty list and one warning, so a bad result costs the references and not
  // the run.
  EXPECT_THROW(tool->_format_agent_reference(3), rt::TypeError);
  EXPECT_TRUE(ornil_agents::utils::extract_references_from_tool(*tool, 3).as_list().empty());
  EXPECT_EQ(capture.messages(rt::logging::WARNING).size(), 1u);
}

}  // namespace
