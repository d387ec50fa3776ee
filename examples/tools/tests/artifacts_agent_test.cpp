// The example tools in a ReAct agent on the scripted model server over real HTTP: a generated data
// set stored and charted through its reference, three artifact tools in one turn, a chart reaching
// an A2A client, and bad arguments that come back to the model as a result naming what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "examples/tools/data_generator_tool.hpp"
#include "examples/tools/data_visualization_tool.hpp"
#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/langchain_graph_artifact_tool.hpp"
#include "examples/tools/table_generator_tool.hpp"
#include "examples/tools/tests/pictures.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/react_a2a_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace pa = ornil::a2a;
namespace fakes = ornil::fakes;
namespace tools = ornil_agents::examples::tools;
using namespace example_tools_test;
using ornil_agents::agent::LangGraphReactAgent;
using ornil_agents::agent::ReactAgentOptions;
using ornil_agents::utils::langgraph::ToolOutputConfig;
using ornil_agents::utils::langgraph::ToolOutputManager;

// Makes one scripted model turn out of tool calls alone. Several entries become several calls in
// the same turn, and the id given to each is the one tool_message looks up afterwards.
fakes::ScriptedReply calls(std::vector<fakes::ScriptedToolCall> tool_calls) {
  fakes::ScriptedReply reply;
  reply.tool_calls = std::move(tool_calls);
  return reply;
}

// Builds the run configuration with the thread id under "configurable". Stored tool outputs are
// looked up by call id and thread together, so a test that reads one back must name the same
// thread.
rt::Map on_thread(const std::string& thread_id) {
  return rt::Map{{"configurable", rt::Value::map({{"thread_id", thread_id}})}};
}

// Returns the content of the first tool message answering call_id. A tool's result is sent with
// the request after the turn that called it, so pass that later request. With no match the test is
// marked failed and an empty string returned, which lets the caller go on to its own checks.
std::string tool_message(const fakes::RecordedRequest& request, const std::string& call_id) {
  for (const rt::Value& message : request.body.get("messages").as_list())
    if (message.get("role") == rt::Value("tool") && message.get("tool_call_id") == rt::Value(call_id))
      return message.get("content").str();
  ADD_FAILURE() << "no tool message for " << call_id;
  return {};
}

class ExampleToolsArtifactsAgent : public ::testing::Test {
 protected:
  // The parameter hides the fixture member of the same name. A plain agent() therefore runs with a
  // null manager, and the fixture's manager takes part only when a test passes it, as
  // agent(manager).
  std::shared_ptr<LangGraphReactAgent> agent(std::shared_ptr<ToolOutputManager> manager = nullptr) {
    ReactAgentOptions options{.name = "artist", .instruction = "Make data, charts, tables and pictures."};
    // The part after "@" is the fake server's own address, which is how the agent's model requests
    // reach the scripted replies.
    options.model = "openai-compatible/fake-model@" + fake->base_url();
    // Retries are off because the tests count requests and script one reply for each; a repeated
    // model call would upset both.
    options.config =
        rt::Map{{"lm_credentials", "sk-test"}, {"lm_retry_config", rt::Value::map({{"max_retries", 0}})}};
    options.tools = rt::Value::list({rt::Value(std::make_shared<tools::DataGeneratorTool>()),
                                     rt::Value(std::make_shared<tools::DataVisualizerTool>()),
                                     rt::Value(std::make_shared<tools::TableGeneratorTool>()),
                                     rt::Value(std::make_shared<tools::GraphArtifactCommandTool>()),
                                     rt::Value(std::make_shared<tools::ImageArtifactTool>())});
    options.tool_output_manager = std::move(manager);
    return ornil_agents::agent::make_agent<LangGraphReactAgent>(std::move(options));
  }

  // gtest builds a new fixture for each test, so scripted replies and recorded requests do not
  // carry over from one test to the next.
  fakes::ServerThread<fakes::FakeModelServer> fake;
  std::shared_ptr<ToolOutputManager> manager = std::make_shared<ToolOutputManager>(ToolOutputConfig{
      .storage_provider = std::make_shared<ornil_agents::storage::providers::InMemoryStorageProvider>()});
};

TEST_F(ExampleToolsArtifactsAgent, AGeneratedDataSetIsStoredAndChartedThroughItsReference) {
  SKIP_WITHOUT_PICTURES();
  // Replies are queued before the run and used in order, one for each model request: first the
  // data, then the chart, then the closing text.
  fake->push(calls({{"call_data_1", "data_generator", R"({"data_type": "sales", "size": 5})"}}));
  // The reference ends in the id of the first call, so "call_data_1" has to stay the same here, in
  // the reply above and in the get_output lookup below.
  fake->push(calls(
      {{"call_chart_1", "data_visualizer",
        R"({"data_source": "$tool_output.call_data_1", "chart_type": "bar", "title": "Monthly Sales"})"}}));
  fake->push(fakes::ScriptedReply::text("Here is the chart of monthly sales."));
  // The fixture's manager is handed over so that the test can read the stored output from it after
  // the run.
  auto artist = agent(manager);

  std::vector<rt::Map> records;
  // The coroutine reaches records and artist through the closure's references. The closure is a
  // named local, so it and both objects outlive the run.
  auto run = [&]() -> rt::Awaitable<void> {
    rt::AsyncStream<ornil_agents::schema::A2AEvent> events =
        artist->arun_a2a_stream("Chart five months of sales.", on_thread("sales-thread"));
    // An empty optional marks the end of the stream.
    while (std::optional<ornil_agents::schema::A2AEvent> event = co_await events.next())
      records.push_back(*event);
  };
  rt::run(run());

  // Stays null unless an artifact with the expected name turns up. The name comes from the chart's
  // title and type: "Monthly Sales" and "bar" give monthly_sales_bar.png. If several records carry
  // it, the last one is kept.
  rt::Value chart;
  for (const rt::Map& record : records)
    if (const rt::Value artifacts = record.get("artifacts"); artifacts.is_list())
      for (const rt::Value& artifact : artifacts.as_list())
        if (artifact.get("name") == rt::Value("monthly_sales_bar.png")) chart = artifact;
  // Stops the test here when no chart was found, before its bytes are read and decoded.
  ASSERT_TRUE(chart.is_map()) << "no chart among " << records.size() << " records";
  EXPECT_EQ(chart.get("mime_type"), rt::Value("image/png"));
  const std::string png = artifact_bytes(chart);
  keep_picture(png, "monthly_sales_bar.png");
  const Picture picture = decode_png(png);
  EXPECT_EQ(picture.width, 400u);
  EXPECT_EQ(picture.height, 300u);

  // The stored output is the whole record, and the chart is drawn from its months and values.
  const std::optional<ornil_agents::utils::langgraph::ToolOutput> stored =
      manager->get_output("call_data_1", "sales-thread");
  // An assertion rather than an expectation, because the optional is dereferenced from here on.
  ASSERT_TRUE(stored);
  // Comparing with a vector checks the order of the keys as well as their names.
  EXPECT_EQ(stored->data.as_map().keys(), (std::vector<std::string>{"title", "labels", "values", "units"}));
  EXPECT_EQ(stored->data.get("labels"), rt::parse_json(R"(["Jan", "Feb", "Mar", "Apr", "May"])"));
  // Draws the chart a second time from the stored record and compares the two byte for byte.
  // Equality shows that the reference stood for this record's labels and values, and it relies on
  // the same input giving the same PNG.
  const tools::DataVisualizerTool visualizer;
  EXPECT_EQ(
      png,
      visualizer._create_chart_image(visualizer._extract_chart_data(stored->data), "bar", "Monthly Sales")
          .data());

  // The model is shown the bounds, then the chart's text and never its bytes.
  const std::vector<fakes::RecordedRequest> requests = fake->requests();
  // One request for each scripted reply. The first offers the tools, the second carries the data
  // result and the third the chart result; the indexes below depend on this.
  ASSERT_EQ(requests.size(), 3u);
  // The tool is found by name, so this check does not depend on the order in which tools are
  // offered.
  rt::Value size_schema;
  for (const rt::Value& offered : requests[0].body.get("tools").as_list())
    if (offered.get("function").get("name") == rt::Value("data_generator"))
      size_schema = offered.get("function").get("parameters").get("properties").get("size");
  EXPECT_EQ(size_schema.get("minimum"), rt::Value(1)) << size_schema.repr();
  EXPECT_EQ(size_schema.get("maximum"), rt::Value(100)) << size_schema.repr();
  EXPECT_EQ(tool_message(requests[2], "call_chart_1"),
            "✅ Created bar chart 'Monthly Sales' with 5 data points");
  // Searches the whole raw body, so image data would be noticed in any message of the request and
  // not just in the chart's tool message.
  EXPECT_EQ(requests[2].raw_body.find("iVBORw0KGgo"), std::string::npos);  // a PNG's first bytes in base64
  // A position of 0 means that the last record's content begins with the model's closing text.
  EXPECT_EQ(records.back().get("content").str().find("Here is the chart"), 0u)
      << rt::Value(records.back()).repr();
}

TEST_F(ExampleToolsArtifactsAgent, ThreeArtifactToolsInOneTurnGiveThreeArtifactsAndTheChartsMetadata) {
  SKIP_WITHOUT_PICTURES();
  // All three calls sit in one reply, so the model is asked twice in this test: once for the calls
  // and once after all three results are in.
  fake->push(
      calls({{"call_table", "table_generator", R"({"rows": 3, "columns": ["Name", "Email", "Score"]})"},
             {"call_image", "image_generator", R"({"color": "DarkGreen", "text": "Hello"})"},
             {"call_tiny", "graph_generator_command", R"({"chart_type": "line", "values": [3, 1, 2]})"}}));
  fake->push(fakes::ScriptedReply::text("All three are ready."));
  const rt::Map result =
      rt::run_blocking(agent()->arun("Make a table, a picture and a tiny chart.", on_thread("t3")));
  EXPECT_EQ(result.get("output"), rt::Value("All three are ready."));

  // The final state gathers what the tools left besides their messages: the artifacts of all three
  // and the metadata written by the tiny chart.
  const rt::Value state = result.get("full_final_state");
  std::vector<std::string> names;
  rt::Value csv;
  for (const rt::Value& artifact : state.get("artifacts").as_list()) {
    names.push_back(artifact.get("name").as_text());
    if (artifact.get("name") == rt::Value("sample_data.csv")) csv = artifact;
    if (artifact.get("mime_type") == rt::Value("image/png"))
      keep_picture(artifact_bytes(artifact), "agent_" + artifact.get("name").as_text());
  }
  // Sorted so that the check does not depend on which of the three tools delivers its artifact
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chart.png", "generated_image.png", "sample_data.csv"}));
  EXPECT_EQ(state.get("metadata").get("last_chart").get("chart_type"), rt::Value("line"));
  // The three points are the call's values [3, 1, 2].
  EXPECT_EQ(state.get("metadata").get("last_chart").get("num_points"), rt::Value(3));

  // The CSV holds the very cells of the markdown table the model read.
  const std::string table = tool_message(fake->requests().at(1), "call_table");
  std::string markdown_rows, csv_rows;
  // Finds the separator row under the table's header, so the walk below begins with the first data
  // row. If there is none, the loop does not run, no rows are gathered and the comparison with the
  // CSV fails.
  std::size_t line_start = table.find("| --- |");
  // at stands on the newline before the row being read. The last row has no newline after it, so
  // end becomes npos and the loop stops. Each line from here to the end of the message is taken
  // for a table row, so text added after the table would break this reading.
  for (std::size_t at = table.find('\n', line_start); at != std::string::npos;) {
    const std::size_t end = table.find('\n', at + 1);
    std::string line = table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    // Drops the leading "| " and the trailing " |", two characters each. A row "| x | y | 7 |" has
    // 13 characters, and the 9 from position 2 on are "x | y | 7".
    std::string cells = line.substr(2, line.size() - 4);
    // Turns each inner separator into a comma, so "x | y | 7" becomes "x,y,7". This matches the
    // CSV as long as no cell needs quoting, that is, holds no comma, quote or line break.
    for (std::size_t bar; (bar = cells.find(" | ")) != std::string::npos;) cells.replace(bar, 3, ",");
    // The CSV's rows end in a carriage return and a newline, the last one included.
    markdown_rows += cells + "\r\n";
    at = end;
  }
  ASSERT_TRUE(csv.is_map());
  const std::string csv_text = artifact_bytes(csv);
  EXPECT_EQ(csv_text, "Name,Email,Score\r\n" + markdown_rows) << table;
  // The call gives no width or height, so 400x300 is the tool's default size. The colour is
  // repeated just as the model spelled it.
  const std::string picture = tool_message(fake->requests().at(1), "call_image");
  EXPECT_EQ(picture, "I have generated a 400x300 DarkGreen image with the text 'Hello'.");
}

TEST_F(ExampleToolsArtifactsAgent, APublishedAgentsChartReachesTheA2AClientAsAPngFile) {
  SKIP_WITHOUT_PICTURES();
  // No chart_type is given here, and the artifact's name still ends in "_bar": bar is the default.
  fake->push(
      calls({{"call_chart", "data_visualizer", R"({"data_source": [4, 8, 6], "title": "Weekly Visits"})"}}));
  fake->push(fakes::ScriptedReply::text("Charted."));
  auto artist = agent();
  // The closure is a temporary, but it lives until the end of this full expression, and so until
  // the run has finished.
  rt::run([&]() -> rt::Awaitable<bool> {
    executor_test::PublishedAgent published(artist);
    rt::AsyncStream<pa::SendStreamingMessageResponse> replies = published.client.send_message_streaming(
        executor_test::send_params(std::vector<std::string>(1, "Chart my weekly visits.")));
    // Gathers only files that carry their bytes inline; one sent as a link would not be counted.
    std::vector<pa::FileWithBytes> files;
    while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
      // A reply holding something other than an event is passed over, so a failed request shows up
      // below as a missing file.
      const auto* event = std::get_if<pa::Event>(&*reply);
      if (!event) continue;
      if (const auto* update = std::get_if<pa::TaskArtifactUpdateEvent>(event))
        for (const pa::Part& part : update->artifact.parts)
          if (const auto* file = std::get_if<pa::FilePart>(&part.root))
            if (const auto* bytes = std::get_if<pa::FileWithBytes>(&file->file)) files.push_back(*bytes);
    }
    // An expectation with a guard below it, because gtest's ASSERT macros use a plain return,
    // which a coroutine does not allow.
    EXPECT_EQ(files.size(), 1u);
    if (!files.empty()) {
      EXPECT_EQ(files[0].name, std::optional<std::string>("weekly_visits_bar.png"));
      EXPECT_EQ(files[0].mime_type, std::optional<std::string>("image/png"));
      // The file part carries its bytes as base64, so they are decoded before being read as a PNG.
      const std::string png = rt::base64::decode(files[0].bytes).data();
      keep_picture(png, "a2a_weekly_visits_bar.png");
      const Picture picture = decode_png(png);
      EXPECT_EQ(picture.width, 400u);
      EXPECT_EQ(picture.height, 300u);
    }
    // Stopping the server has to be awaited, so it is done here, while the loop still runs and
    // before published is destroyed.
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST_F(ExampleToolsArtifactsAgent, ToolsNamedAtConstructionAreOfferedAndCalledUnderThoseNames) {
  // Each tool gets both a name and a description of its own, so the list offered to the model can
  // be checked for either one falling back to the class's.
  const std::vector<lc::ToolPtr> renamed = {
      std::make_shared<tools::DataGeneratorTool>(tools::ToolFields{.name = "make_data", .description = "d1"}),
      std::make_shared<tools::DataVisualizerTool>(tools::ToolFields{.name = "chart", .description = "d2"}),
      std::make_shared<tools::TableGeneratorTool>(tools::ToolFields{.name = "table", .description = "d3"}),
      std::make_shared<tools::GraphArtifactCommandTool>(
          tools::ToolFields{.name = "tiny", .description = "d4"}),
      std::make_shared<tools::ImageArtifactTool>(tools::ToolFields{.name = "picture", .description = "d5"})};
  // A field left out keeps the class's own.
  EXPECT_EQ(tools::TableGeneratorTool(tools::ToolFields{.name = "t"}).description,
            "Generate sample data tables with specified columns and rows");
  rt::List list;
  for (const lc::ToolPtr& tool : renamed) list.push_back(rt::Value(tool));
  // The options are built by hand because the fixture's agent() puts in the tools under their own
  // names.
  ReactAgentOptions options{.name = "artist", .instruction = "Make data."};
  options.model = "openai-compatible/fake-model@" + fake->base_url();
  options.config =
      rt::Map{{"lm_credentials", "sk-test"}, {"lm_retry_config", rt::Value::map({{"max_retries", 0}})}};
  options.tools = rt::make_list(std::move(list));
  auto artist = ornil_agents::agent::make_agent<LangGraphReactAgent>(std::move(options));

  // Calls the tool by its new name, which shows that the name given at construction also finds the
  // tool when the call is carried out.
  fake->push(calls({{"call_data", "make_data", R"({"data_type": "scores", "size": 2})"}}));
  fake->push(fakes::ScriptedReply::text("Done."));
  const rt::Map result = rt::run_blocking(artist->arun("Make scores.", on_thread("renamed")));
  EXPECT_EQ(result.get("output"), rt::Value("Done."));

  const std::vector<fakes::RecordedRequest> requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> offered;
  for (const rt::Value& tool : requests[0].body.get("tools").as_list())
    offered.push_back(tool.get("function").get("name").str() + ": " +
                      tool.get("function").get("description").str());
  // Compares the whole list, so the tools must also be offered in the order they were given.
  EXPECT_EQ(offered,
            (std::vector<std::string>{"make_data: d1", "chart: d2", "table: d3", "tiny: d4", "picture: d5"}));
  const std::string scores = tool_message(requests[1], "call_data");
  // The record is shown in Python's repr form, hence the single quotes. A size of 2 gives two
  // numbered students.
  EXPECT_NE(scores.find("'labels': ['Student 1', 'Student 2']"), std::string::npos) << scores;
}

TEST_F(ExampleToolsArtifactsAgent, BadArgumentsComeBackToTheModelAsAResultNamingWhatIsWrong) {
  // One column more than the 50 that the schema allows.
  rt::List fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back("c" + std::to_string(i));
  struct Case {
    std::string tool;
    std::string arguments;
    std::string refusal;
  };
  // Each case breaks one field. The numbers lie just outside the ranges, such as 0 and 101 for 1
  // to 100, or 15 and 129 for 16 to 128. The string "5" and the value true show that integers are
  // not converted from other types.
  std::vector<Case> cases = {
      {"data_generator", R"({"data_type": "weekly"})",
       "data_type\n  Input should be 'sales', 'scores' or 'growth'"},
      {"data_generator", R"({"size": 0})", "size\n  Input should be greater than or equal to 1"},
      {"data_generator", R"({"size": 101})", "size\n  Input should be less than or equal to 100"},
      {"data_generator", R"({"size": 1000000000})", "size\n  Input should be less than or equal to 100"},
      {"data_generator", R"({"size": "5"})", "size\n  Input should be a valid integer"},
      {"data_generator", R"({"size": true})", "size\n  Input should be a valid integer"},
      {"data_visualizer", R"({"data_source": [1], "chart_type": "pie"})",
       "chart_type\n  String should match pattern '^(bar|line)$'"},
      {"data_visualizer", R"({"title": "No data"})", "data_source\n  Field required"},
      {"table_generator", R"({"rows": 0})", "rows\n  Input should be greater than or equal to 1"},
      {"table_generator", R"({"rows": 101})", "rows\n  Input should be less than or equal to 100"},
      {"table_generator", R"({"columns": [1, 2]})", "columns.0\n  Input should be a valid string"},
      {"table_generator", rt::dump_json(rt::Value::map({{"columns", rt::Value(fifty_one)}})),
       "columns\n  List should have at most 50 items after validation, not 51"},
      {"graph_generator_command", R"({"width": 15})", "width\n  Input should be greater than or equal to 16"},
      {"graph_generator_command", R"({"width": 129})", "width\n  Input should be less than or equal to 128"},
      {"image_generator", R"({"width": 99})", "width\n  Input should be greater than or equal to 100"},
      {"image_generator", R"({"width": 1001})", "width\n  Input should be less than or equal to 1000"},
  };
  // The picture tool reads its colour only when it can draw.
  if (ornil_agents::examples::tools::detail::image_library_available()) {
    // A colour is plain text to the schema, so this refusal comes from the tool's own body. It
    // reaches the model under the same prefix as the schema's refusals.
    cases.push_back(
        {"image_generator", R"({"color": "notacolour"})", "unknown color specifier: 'notacolour'"});
    cases.push_back({"image_generator", R"({"color": ""})", "unknown color specifier: ''"});
  }
  auto artist = agent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    // One agent and one server serve all the cases. Clearing the record leaves exactly this case's
    // two requests to count and index.
    fake->clear_requests();
    fake->push(calls({{"call_bad", c.tool, c.arguments}}));
    fake->push(fakes::ScriptedReply::text("I could not do that."));
    // The cases share the call id, and those of one tool also share a thread, while tool_message
    // takes the first match. An agent that kept its history between runs would make the lookup
    // find an earlier case's message.
    const rt::Map result = rt::run_blocking(artist->arun("Try it.", on_thread("bad-" + c.tool)));
    // The run ends normally with the model's text; a refused call does not make it throw.
    EXPECT_EQ(result.get("output"), rt::Value("I could not do that."));
    const std::vector<fakes::RecordedRequest> requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string text = tool_message(requests[1], "call_bad");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Error executing tool '" + c.tool + "': ", 0), 0u) << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
  }
}

}  // namespace
