// data_generator: what each data type and size makes, that its draws are the process-wide
// generator's, and what its schema refuses before anything is generated.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "examples/tools/data_generator_tool.hpp"
#include "examples/tools/tests/tool_calls.hpp"
#include "examples/tools/tests/tool_values.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/random.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
using example_tools_test::expect_refused;
using ornil_agents::examples::tools::DataGeneratorTool;

// Drives the data generator along two routes: ainvoke, where the argument schema fills in defaults
// and refuses bad input, and a direct _run, where it plays no part. Because the values are random,
// a test either checks them against inclusive bounds or replays them: seed the shared generator,
// draw the expected numbers by hand, seed it again with the same number and let the tool draw. The
// replay holds only while the tool draws the same ranges in the same order as the test. The month
// names here are the expected sales labels.
const std::vector<std::string> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

using example_tools_test::texts;

// A wrong element is reported with its repr and the loop goes on, because the fatal ASSERT macros
// compile only in functions that return void.
std::vector<std::int64_t> integers(const rt::Value& list) {
  std::vector<std::int64_t> out;
  for (const rt::Value& v : list.as_list()) {
    EXPECT_TRUE(v.is_int()) << v.repr();
    out.push_back(v.as_int());
  }
  return out;
}

TEST(ExampleToolsDataGenerator, ACallWithoutArgumentsGivesFiveMonthsOfSales) {
  auto tool = std::make_shared<DataGeneratorTool>();
  EXPECT_EQ(tool->name, "data_generator");
  EXPECT_EQ(tool->description, "Generate sample datasets (sales, scores, growth data)");
  EXPECT_TRUE(tool->store_final_output());
  // The schema has no "required" entry because both fields have defaults, and this is what lets
  // the call below pass no arguments.
  EXPECT_EQ(rt::Value(tool->args_schema.json_schema()), rt::parse_json(R"({
    "title": "DataInput", "type": "object", "description": "Input schema for data generation.",
    "properties": {
      "data_type": {"type": "string", "description": "Type of data to generate",
                    "enum": ["sales", "scores", "growth"], "default": "sales"},
      "size": {"type": "integer", "description": "Number of data points", "default": 5, "minimum": 1, "maximum": 100}
    }
  })"));

  // A null argument stands for an empty set of arguments, so the schema's defaults apply: "sales"
  // and 5, hence January to May.
  const rt::Value record = rt::run_blocking(tool->ainvoke(rt::Value()));
  ASSERT_TRUE(record.is_map()) << record.repr();
  // Comparing against a vector fixes the order of the keys as well as their names.
  EXPECT_EQ(record.as_map().keys(), (std::vector<std::string>{"title", "labels", "values", "units"}));
  EXPECT_EQ(record.get("title"), rt::Value("Monthly Sales Data"));
  EXPECT_EQ(texts(record.get("labels")), (std::vector<std::string>{"Jan", "Feb", "Mar", "Apr", "May"}));
  const std::vector<std::int64_t> values = integers(record.get("values"));
  ASSERT_EQ(values.size(), 5u);
  for (std::int64_t v : values) EXPECT_TRUE(v >= 1000 && v <= 5000) << v;
  EXPECT_EQ(record.get("units"), rt::Value("dollars"));
}

TEST(ExampleToolsDataGenerator, EachDataTypeAndSizeMakesOneLabelAndOneValuePerPoint) {
  struct Case {
    const char* data_type;
    std::int64_t size;
    const char* title;
    const char* units;
    std::vector<std::string> labels;
    // Both bounds are inclusive and cover the whole list of values, not one point. For empty lists
    // they are never consulted, so 0, 0 is only filler.
    std::int64_t low, high;
  };
  std::vector<std::string> twenty_months;
  // Index 12 wraps to "Jan" and index 19 gives 19 % 12 = 7, so the twenty labels end with "Aug".
  for (int i = 0; i < 20; ++i) twenty_months.push_back(kMonths[static_cast<std::size_t>(i % 12)]);
  // The growth bounds follow from factors between 1.05 and 1.25 on a base of 1000. The smallest
  // value is the first at the lowest factor, 1050. The largest is the last at the highest factor,
  // truncated: 1250 for one point, 1562 (from 1562.5) for two, 2441 (from 2441.4) for four.
  const Case cases[] = {
      {"sales", 12, "Monthly Sales Data", "dollars", kMonths, 1000, 5000},
      // Past twelve the months begin again, so every value has its label.
      {"sales", 20, "Monthly Sales Data", "dollars", twenty_months, 1000, 5000},
      {"sales", 1, "Monthly Sales Data", "dollars", {"Jan"}, 1000, 5000},
      {"scores", 3, "Student Test Scores", "points", {"Student 1", "Student 2", "Student 3"}, 60, 100},
      {"scores", 1, "Student Test Scores", "points", {"Student 1"}, 60, 100},
      {"growth", 4, "Quarterly Growth", "units", {"Q1", "Q2", "Q3", "Q4"}, 1050, 2441},
      {"growth", 1, "Quarterly Growth", "units", {"Q1"}, 1050, 1250},
      // A direct call is not checked: another type is growth, and no points make empty lists.
      {"weekly", 2, "Quarterly Growth", "units", {"Q1", "Q2"}, 1050, 1562},
      {"sales", 0, "Monthly Sales Data", "dollars", {}, 0, 0},
      {"scores", 0, "Student Test Scores", "points", {}, 0, 0},
  };
  const DataGeneratorTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data_type) + " " + std::to_string(c.size));
    const rt::Map record = tool._run(c.data_type, c.size);
    EXPECT_EQ(record.keys(), (std::vector<std::string>{"title", "labels", "values", "units"}));
    EXPECT_EQ(record.get("title"), rt::Value(c.title));
    EXPECT_EQ(record.get("units"), rt::Value(c.units));
    EXPECT_EQ(texts(record.get("labels")), c.labels);
    const std::vector<std::int64_t> values = integers(record.get("values"));
    ASSERT_EQ(values.size(), static_cast<std::size_t>(c.size));
    for (std::int64_t v : values) EXPECT_TRUE(v >= c.low && v <= c.high) << v;
  }
}

TEST(ExampleToolsDataGenerator, GrowthCompoundsARealBaseAndTruncatesEachValue) {
  const DataGeneratorTool tool;
  // The base stays a real number: each value is the truncated product of the factors drawn so far.
  rt::random::seed_for_tests(2024);
  // Carrying the fraction changes results. Factors 1.0555 and 1.25 give 1319.375, so 1319, whereas
  // carrying the truncated 1055 forward would give 1318.75, so 1318.
  double base = 1000;
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 4; ++i) {
    base *= rt::random::uniform(1.05, 1.25);
    expected.push_back(static_cast<std::int64_t>(std::trunc(base)));
  }
  // The loop above used up four draws, so the generator is put back to the same start before the
  // tool draws its own four.
  rt::random::seed_for_tests(2024);
  EXPECT_EQ(integers(tool._run("growth", 4).get("values")), expected);

  // The largest size keeps every value an increasing integer.
  const std::vector<std::int64_t> longest = integers(tool._run("growth", 100).get("values"));
  ASSERT_EQ(longest.size(), 100u);
  // The strict comparison is sound despite truncation: values start at 1050 or more and grow by at
  // least five percent, so neighbours differ by more than 50.
  for (std::size_t i = 1; i < longest.size(); ++i) EXPECT_GT(longest[i], longest[i - 1]);
  // The ceiling is about 4.9e12, beyond 32 bits but well within what a double holds exactly, so
  // the cast loses nothing.
  EXPECT_LT(static_cast<double>(longest.back()), 1000 * std::pow(1.25, 100));
  // A direct call bypasses the schema's limits, so _run must refuse these sizes itself. At the
  // highest factor the product would pass the 64-bit integer limit at the 165th point.
  for (std::int64_t size : {101, -1, 1000000000}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(tool._run("growth", size), rt::ValueError);
  }
}

TEST(ExampleToolsDataGenerator, SalesAndScoresAreTheSharedGeneratorsDrawsInOrder) {
  const DataGeneratorTool tool;
  rt::random::seed_for_tests(7);
  std::vector<std::int64_t> sales, scores;
  // Sales are drawn before scores because the tool is called in that order below; swapping either
  // pair would shift the draws.
  for (int i = 0; i < 5; ++i) sales.push_back(rt::random::randint(1000, 5000));
  for (int i = 0; i < 3; ++i) scores.push_back(rt::random::randint(60, 100));
  rt::random::seed_for_tests(7);
  EXPECT_EQ(integers(tool._run("sales", 5).get("values")), sales);
  // This call must continue where the sales call stopped, with draws six to eight. A tool that
  // seeded itself or drew extra numbers would fail here.
  EXPECT_EQ(integers(tool._run("scores", 3).get("values")), scores);
  // Unseeded by the tool: the next call goes on drawing.
  EXPECT_NE(integers(tool._run("sales", 5).get("values")), sales);
}

TEST(ExampleToolsDataGenerator, ArgumentsOutsideTheSchemaAreRefusedBeforeAnyDataIsMade) {
  auto tool = std::make_shared<DataGeneratorTool>();
  // Each pair holds the JSON arguments and the message expected for them. The text "5" and true
  // are not converted to integers. Size 0 is refused here although a direct call accepts it for
  // sales and scores.
  expect_refused(
      tool, {
                {R"({"data_type": "weekly"})", "data_type\n  Input should be 'sales', 'scores' or 'growth'"},
                {R"({"size": 0})", "size\n  Input should be greater than or equal to 1"},
                {R"({"size": 101})", "size\n  Input should be less than or equal to 100"},
                {R"({"size": 1000000000})", "size\n  Input should be less than or equal to 100"},
                {R"({"size": "5"})", "size\n  Input should be a valid integer"},
                {R"({"size": true})", "size\n  Input should be a valid integer"},
            });
  // A size given as a float without a fraction is an integer to the schema.
  EXPECT_EQ(
      rt::run_blocking(tool->ainvoke(rt::parse_json(R"({"size": 2.0})"))).get("labels").as_list().size(), 2u);
}

}  // namespace
