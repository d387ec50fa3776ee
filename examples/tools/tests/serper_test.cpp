// The mock web search: its canned result as JSON text, and the reference chunks its hook makes of
// a result, with the hook's log lines.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/serper_tool.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
namespace tools = ornil_agents::examples::tools;
using ornil_core::Chunk;

// Compared character by character with the tool's output, so the key order and the space after
// each colon and comma matter. The raw string pieces are joined with nothing between them; a space
// at a break must stand inside a piece. It holds two organic hits and one news hit, which the
// chunk tests count on.
const std::string kCannedText =
    R"({"organic": [{"title": "NeoAI - Artificial Intelligence Research", "link": "https://neoai.example/", )"
    R"("snippet": "NeoAI is an AI research and deployment company. Our mission is to ensure that artificial )"
    R"(general intelligence benefits all of humanity."}, {"title": "Wikipedia - NeoAI", "link": )"
    R"("https://encyclopedia.example/wiki/NeoAI", "snippet": "NeoAI is a fictional artificial intelligence )"
    R"(research organization consisting of the for-profit NeoAI LP and its parent company, the non-profit NeoAI )"
    R"(Foundation."}], "news": [{"title": "NeoAI unveils new LLM model", "link": "https://news.example/neoai-llm", )"
    R"("snippet": "NeoAI has announced the release of NeoAI-LLM, a new large multimodal model that accepts image )"
    R"(and text inputs."}]})";

// Holds the tool with a log capture, and turns hook results and log records into plain values that
// tests can compare whole.
class ExampleToolsSearch : public ::testing::Test {
 protected:
  // The chunks of one hook call, each as its content and metadata.
  std::vector<std::pair<rt::Value, rt::Map>> chunks_of(const rt::Value& output) {
    std::vector<std::pair<rt::Value, rt::Map>> out;
    const rt::Value chunks = tool->_format_agent_reference(output);
    for (const rt::Value& item : chunks.as_list()) {
      auto chunk = item.object_as<Chunk>();
      // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
      // recorded and the item skipped before the pointer is used.
      EXPECT_TRUE(chunk) << item.repr();
      if (!chunk) continue;
      // These checks run for each chunk of each test that comes through here: the hook leaves id
      // and score unset.
      EXPECT_FALSE(chunk->id);
      EXPECT_FALSE(chunk->score);
      out.emplace_back(chunk->content, chunk->metadata.as_map());
    }
    return out;
  }
  // "<LEVEL> <message>" of the search module's records.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // Filtered by logger name, so records from other modules, such as the extraction helper, do
    // not upset the exact comparisons.
    for (const auto& r : capture.handler().records())
      if (r.name == "ornil_agents.examples.tools.serper_tool")
        out.push_back(r.levelname + " " + r.get_message());
    return out;
  }
  // The canned result with hits replaced.
  static rt::Value result_with(rt::Value organic, rt::Value news = rt::make_list()) {
    return rt::Value::map({{"organic", std::move(organic)}, {"news", std::move(news)}});
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  std::shared_ptr<tools::MockGoogleSerperTool> tool = std::make_shared<tools::MockGoogleSerperTool>();
};

TEST_F(ExampleToolsSearch, FieldsAndTheirOverrides) {
  EXPECT_EQ(tool->name, "google_serper");
  // The line breaks and the indentation are part of the description, so reformatting it in the
  // tool breaks this check.
  EXPECT_EQ(tool->description,
            "\n    Useful for searching the web using the Google Serper API (mocked).\n"
            "    Input should be a search query.\n    ");
  EXPECT_TRUE(tool->save_output_history());
  EXPECT_EQ(tool->args_schema.field_names(), std::vector<std::string>{"query"});
  tools::MockGoogleSerperTool renamed({.name = "web", .description = "d", .save_output_history = false});
  EXPECT_EQ(renamed.name, "web");
  EXPECT_EQ(renamed.description, "d");
  EXPECT_FALSE(renamed.save_output_history());
}

TEST_F(ExampleToolsSearch, AnyQueryGivesTheSameCannedJsonText) {
  // The query has no influence on the text, not even when it is empty or not ASCII.
  for (const char* query : {"NeoAI", "", "ünïcode: query"})
    EXPECT_EQ(tool->_run(query), kCannedText) << query;
  EXPECT_EQ(rt::run(tool->ainvoke(rt::Map{{"query", "anything"}})), rt::Value(kCannedText));
  // Two calls give two separate objects, so a caller that changes one result does not change the
  // next.
  EXPECT_FALSE(tools::canned_search_result().is(tools::canned_search_result()));
  EXPECT_THROW(rt::run(tool->ainvoke(rt::make_map())), rt::ValidationError);
}

TEST_F(ExampleToolsSearch, OwnOutputGivesThreeChunksNumberedAcrossSections) {
  const rt::Value parsed = rt::parse_json(kCannedText);
  // The hook takes the result as JSON text or already parsed, and both must give the same chunks.
  for (const rt::Value& output : {rt::Value(kCannedText), parsed}) {
    const auto chunks = chunks_of(output);
    ASSERT_EQ(chunks.size(), 3u);
    struct Expected {
      const char* section;
      int hit;
      const char* file_id;
    };
    // The file id is a text and runs on from one section to the next: the news hit is number 0 in
    // its own list but gets "2", after the two organic ones.
    const Expected expected[] = {{"organic", 0, "0"}, {"organic", 1, "1"}, {"news", 0, "2"}};
    for (size_t i = 0; i < 3; ++i) {
      const rt::Value hit = parsed.at(expected[i].section).as_list()[expected[i].hit];
      EXPECT_EQ(chunks[i].first, hit.at("snippet"));
      const rt::Map& metadata = chunks[i].second;
      EXPECT_EQ(metadata.keys(), (std::vector<std::string>{"source", "section_type", "source_type", "title",
                                                           "link", "file_id"}));
      // Both fields come from the hit's title; they differ just in their fallback when a hit has
      // none.
      EXPECT_EQ(metadata.at("source"), hit.at("title"));
      EXPECT_EQ(metadata.at("title"), hit.at("title"));
      EXPECT_EQ(metadata.at("section_type"), rt::Value(expected[i].section));
      EXPECT_EQ(metadata.at("source_type"), rt::Value("website"));
      EXPECT_EQ(metadata.at("link"), hit.at("link"));
      EXPECT_EQ(metadata.at("file_id"), rt::Value(expected[i].file_id));
    }
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(ExampleToolsSearch, OutputThatIsNotJsonOrIsEmptyGivesNoChunks) {
  struct Case {
    rt::Value output;
    bool logged;
  };
  // Text that cannot be parsed, the empty text included, is logged as an error. Valid JSON that is
  // empty, null, zero or false gives no chunks and no log line, and the hook returns before it
  // minds that "[]" or "0" is no mapping.
  const std::vector<Case> cases = {
      {rt::Value("not json"), true}, {rt::Value(""), true},       {rt::Value("{"), true},
      {rt::Value("{}"), false},      {rt::Value("[]"), false},    {rt::Value("null"), false},
      {rt::Value("0"), false},       {rt::Value("false"), false}, {rt::make_map(), false},
  };
  for (const Case& c : cases) {
    // The cases share one capture, so without this a logged case would leave its line for the
    // next.
    capture.handler().clear();
    EXPECT_TRUE(chunks_of(c.output).empty()) << c.output.repr();
    const std::vector<std::string> expected =
        c.logged ? std::vector<std::string>{"ERROR Error: Unable to parse tool_output as JSON when formatting "
                                            "agent references."}
                 : std::vector<std::string>{};
    EXPECT_EQ(lines(), expected) << c.output.repr();
  }
}

TEST_F(ExampleToolsSearch, HitsWithoutLinkOrTextAreSkippedAndTheNumbersStayWithoutGaps) {
  const rt::Value good = rt::Value::map({{"title", "T"}, {"link", "https://a.example/"}, {"snippet", "S"}});
  // The organic list mixes usable hits with ones that fail in different ways. Three of its ten
  // items become chunks, and the news hit makes the fourth. The bare text and the 7 among the hits
  // are passed over without a log line.
  const rt::Value output = rt::Value::map({
      {"searchParameters", rt::Value::map({{"q", "NeoAI"}})},  // no list: no section
      {"credits", 1},
      {"organic",
       rt::Value::list({
           rt::Value::map({{"title", "no link"}, {"snippet", "x"}}),
           rt::Value::map({{"title", "T"}, {"link", ""}, {"snippet", "x"}}),
           good,
           rt::Value::map({{"title", "has title"}, {"link", "https://b.example/"}, {"snippet", ""}}),
           rt::Value::map({{"title", "title as text"}, {"link", "https://c.example/"}}),
           rt::Value("a text among the hits"),
           7,
           rt::Value::map({{"link", "https://d.example/"}, {"snippet", "untitled"}}),
           rt::Value::map({{"link", "https://e.example/"}}),
           rt::Value::map({{"title", "T"}, {"link", "https://f.example/"}, {"snippet", 42}}),
       })},
      {"news", rt::Value::list({good})},
  });
  const auto chunks = chunks_of(output);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].first, rt::Value("S"));
  EXPECT_EQ(chunks[0].second.at("file_id"), rt::Value("0"));
  // This hit has no snippet key, so its title serves as the content. It gets "1" although it is
  // the fifth item in the list, because the number goes up with chunks made and not with items
  // seen.
  EXPECT_EQ(chunks[1].first, rt::Value("title as text"));
  EXPECT_EQ(chunks[1].second.at("file_id"), rt::Value("1"));
  EXPECT_EQ(chunks[2].first, rt::Value("untitled"));
  // Without a title the two fields fall back to different texts, "Untitled Source" and "Untitled".
  EXPECT_EQ(chunks[2].second.at("source"), rt::Value("Untitled Source"));
  EXPECT_EQ(chunks[2].second.at("title"), rt::Value("Untitled"));
  EXPECT_EQ(chunks[2].second.at("file_id"), rt::Value("2"));
  EXPECT_EQ(chunks[3].second.at("section_type"), rt::Value("news"));
  // The hit with the snippet 42 failed after three chunks and used up no number, so the news
  // section goes on with "3".
  EXPECT_EQ(chunks[3].second.at("file_id"), rt::Value("3"));

  const std::vector<std::string> logged = lines();
  // Five lines: two hits without a link, two without content, and one that raised an error.
  ASSERT_EQ(logged.size(), 5u);
  // The number in these messages is the next chunk's number, not the place in the list. The first
  // two hits both report item 0, as nothing had been kept yet; the fourth hit reports item 1,
  // after one chunk, and the ninth reports item 3, after three.
  EXPECT_EQ(logged[0], "WARNING Skipping item 0 from organic result: Missing link");
  EXPECT_EQ(logged[1], "WARNING Skipping item 0 from organic result: Missing link");
  // The title replaces a snippet that is absent but not one that is present and empty, so this hit
  // is skipped despite its title.
  EXPECT_EQ(logged[2],
            "WARNING Skipping item 1 from organic result: Missing content");  // empty snippet, a title
  EXPECT_EQ(logged[3], "WARNING Skipping item 3 from organic result: Missing content");
  // The chunk record refuses a content that is no text: that hit alone is lost.
  EXPECT_EQ(logged[4].rfind("ERROR Error processing organic result: ", 0), 0u) << logged[4];
}

TEST_F(ExampleToolsSearch, AResultThatIsNoMappingFailsTheHookWhichExtractionReportsAsNone) {
  // These parse to values that are neither empty nor a mapping, which the hook answers with an
  // exception. Compare "[]" and "0", which give no chunks without a complaint.
  for (const rt::Value& output :
       {rt::Value("[1, 2]"), rt::Value("3"), rt::Value("true"), rt::Value("\"text\"")})
    EXPECT_THROW(tool->_format_agent_reference(output), rt::TypeError) << output.repr();
  // Clears what the direct calls may have logged, so the records below belong to the extraction
  // alone.
  capture.handler().clear();
  EXPECT_TRUE(ornil_agents::utils::extract_references_from_tool(*tool, "[1, 2]").as_list().empty());
  const auto records = capture.handler().records();
  ASSERT_FALSE(records.empty());
  // Looks at the last record, which leaves room for others before it.
  EXPECT_EQ(records.back().levelno, logging::WARNING);
  EXPECT_EQ(records.back().get_message().rfind("Failed to extract references from MockGoogleSerperTool: ", 0),
            0u);
}

TEST_F(ExampleToolsSearch, HookStepsAreOperationsOfTheirOwn) {
  // Text is parsed, while a value that is no text comes back as the same object and not as a copy.
  EXPECT_EQ(tool->_parse_tool_output("{\"a\": 1}"), rt::Value::map({{"a", 1}}));
  const rt::Value list = rt::Value::list({1});
  EXPECT_TRUE(tool->_parse_tool_output(list).is(list));

  const rt::List hits = {rt::Value::map({{"link", "https://a.example/"}, {"snippet", "one"}}),
                         rt::Value::map({{"snippet", "no link"}})};
  // The third argument is the number for the next chunk, and "counter" returns the one to go on
  // with. Starting at 5, one chunk from two hits gives 6; this is how numbering carries over
  // between sections.
  const rt::Map section = tool->_process_section_items("organic", hits, 5);
  EXPECT_EQ(section.keys(), (std::vector<std::string>{"chunks", "counter"}));
  EXPECT_EQ(section.at("chunks").as_list().size(), 1u);
  EXPECT_EQ(section.at("counter"), rt::Value(6));
  // With no hits the counter comes back as it went in, so an empty section leaves no gap.
  EXPECT_EQ(tool->_process_section_items("news", {}, 5).at("counter"), rt::Value(5));

  // A hit without a link gives an empty result and not an exception, so callers must test it
  // before use.
  EXPECT_FALSE(tool->_create_chunk_from_item("organic", rt::Map{{"snippet", "x"}}, 0));
  // A link and a title are enough for a chunk, and the number passed in becomes the file id as
  // text.
  auto chunk =
      tool->_create_chunk_from_item("organic", rt::Map{{"link", "https://a.example/"}, {"title", "T"}}, 9);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->metadata.at("file_id"), rt::Value("9"));
}

}  // namespace
