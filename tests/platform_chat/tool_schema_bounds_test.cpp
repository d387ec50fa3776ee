// Bounds of a tool's arguments: numbers, list lengths and text patterns, written into the schema the
// model sees and checked before the tool runs, for built schemas and JSON-given ones alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_export.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using lc::ToolSchema;

ToolSchema bounded_schema() {
  return ToolSchema::Builder("ChartInput")
      .field("size", lc::arg_integer("Number of data points").with_default(5).minimum(1).maximum(100))
      .field("amount", lc::arg_number().exclusive_minimum(0))
      .field("ratio", lc::arg_number().minimum(0.5).maximum(2.5))
      .field("numbers", lc::arg_array(lc::arg_integer()).min_items(1).max_items(3))
      .field("chart_type", lc::arg_string().with_default("bar").pattern("^(bar|line)$"))
      .field("code", lc::arg_string().pattern("[0-9]{3}"))
      .build();
}

// The one failure of `args`, or none when they pass.
std::vector<rt::FieldError> failures(const ToolSchema& schema, const char* args) {
  try {
    schema.validate(rt::parse_json(args).as_map());
    return {};
  } catch (const rt::ValidationError& e) {
    return e.errors();
  }
}

TEST(ToolSchemaBounds, TheModelIsShownEachBoundInJsonSchemaTerms) {
  const rt::Value expected = rt::parse_json(R"({
    "title": "ChartInput", "type": "object",
    "properties": {
      "size": {"type": "integer", "description": "Number of data points", "default": 5, "minimum": 1, "maximum": 100},
      "amount": {"type": "number", "exclusiveMinimum": 0},
      "ratio": {"type": "number", "minimum": 0.5, "maximum": 2.5},
      "numbers": {"type": "array", "items": {"type": "integer"}, "minItems": 1, "maxItems": 3},
      "chart_type": {"type": "string", "default": "bar", "pattern": "^(bar|line)$"},
      "code": {"type": "string", "pattern": "[0-9]{3}"}
    }
  })");
  EXPECT_EQ(rt::Value(bounded_schema().json_schema()), expected);
  auto tool = lc::StructuredTool::from_function("chart", "Draws", bounded_schema(),
                                                [](const rt::Map&) { return rt::Value("drawn"); });
  EXPECT_EQ(lc::tool_function_declaration(*tool).get("parameters").get("properties"),
            expected.get("properties"));
}

TEST(ToolSchemaBounds, EachBreachIsRefusedInTheValidationLibrarysWords) {
  struct Case {
    const char* args;
    std::vector<rt::FieldError> errors;
  };
  const Case cases[] = {
      {R"({"size": 0})", {{{"size"}, "Input should be greater than or equal to 1", "greater_than_equal"}}},
      {R"({"size": 101})", {{{"size"}, "Input should be less than or equal to 100", "less_than_equal"}}},
      {R"({"size": 1000000000})",
       {{{"size"}, "Input should be less than or equal to 100", "less_than_equal"}}},
      {R"({"size": 100.5})", {{{"size"}, "Input should be a valid integer", "int_type"}}},
      {R"({"amount": 0})", {{{"amount"}, "Input should be greater than 0", "greater_than"}}},
      {R"({"amount": -0.5})", {{{"amount"}, "Input should be greater than 0", "greater_than"}}},
      {R"({"ratio": 0.25})",
       {{{"ratio"}, "Input should be greater than or equal to 0.5", "greater_than_equal"}}},
      {R"({"ratio": 3})", {{{"ratio"}, "Input should be less than or equal to 2.5", "less_than_equal"}}},
      {R"({"numbers": []})",
       {{{"numbers"}, "List should have at least 1 item after validation, not 0", "too_short"}}},
      {R"({"numbers": [1, 2, 3, 4]})",
       {{{"numbers"}, "List should have at most 3 items after validation, not 4", "too_long"}}},
      {R"({"numbers": [1, "2"]})", {{{"numbers", "1"}, "Input should be a valid integer", "int_type"}}},
      {R"({"chart_type": "pie"})",
       {{{"chart_type"}, "String should match pattern '^(bar|line)$'", "string_pattern_mismatch"}}},
      {R"({"chart_type": "bars"})",
       {{{"chart_type"}, "String should match pattern '^(bar|line)$'", "string_pattern_mismatch"}}},
      // The anchors hold the whole text: a line break opens no second line to match.
      {R"({"chart_type": "pie\nbar"})",
       {{{"chart_type"}, "String should match pattern '^(bar|line)$'", "string_pattern_mismatch"}}},
      {R"({"chart_type": "bar\npie"})",
       {{{"chart_type"}, "String should match pattern '^(bar|line)$'", "string_pattern_mismatch"}}},
      {R"({"chart_type": "bar\n"})",
       {{{"chart_type"}, "String should match pattern '^(bar|line)$'", "string_pattern_mismatch"}}},
      {R"({"code": "ab12"})",
       {{{"code"}, "String should match pattern '[0-9]{3}'", "string_pattern_mismatch"}}},
      // A number given as text is no number: the type is refused, not the bound.
      {R"({"size": "5"})", {{{"size"}, "Input should be a valid integer", "int_type"}}},
      {R"({"size": true})", {{{"size"}, "Input should be a valid integer", "int_type"}}},
  };
  const ToolSchema schema = bounded_schema();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(failures(schema, c.args), c.errors);
  }
}

TEST(ToolSchemaBounds, ValuesOnABoundOrInsideItPass) {
  const ToolSchema schema = bounded_schema();
  for (const char* args :
       {R"({"size": 1})", R"({"size": 100})", R"({"size": 100.0})", R"({"amount": 1e-9})",
        R"({"ratio": 0.5})", R"({"ratio": 2.5})", R"({"numbers": [7]})", R"({"numbers": [1, 2, 3]})",
        R"({"chart_type": "line"})", R"({"code": "x123y"})", R"({"code": "x\n123"})"}) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(failures(schema, args).empty());
  }
  // The default is filled in without being checked against the bound again.
  EXPECT_EQ(schema.validate({}).get("chart_type"), rt::Value("bar"));
}

TEST(ToolSchemaBounds, IntegersAreComparedExactlyPastTheRangeOfADouble) {
  const ToolSchema schema =
      ToolSchema::Builder("Big").field("n", lc::arg_integer().maximum(int64_t{9007199254740993})).build();
  EXPECT_TRUE(failures(schema, R"({"n": 9007199254740993})").empty());
  EXPECT_EQ(failures(schema, R"({"n": 9007199254740994})"),
            (std::vector<rt::FieldError>{
                {{"n"}, "Input should be less than or equal to 9007199254740993", "less_than_equal"}}));
}

TEST(ToolSchemaBounds, AJsonGivenSchemaIsCheckedTooAndAToolRefusesBeforeItRuns) {
  // An MCP server's inputSchema, as such servers write it.
  const rt::Value input_schema = rt::parse_json(R"({
    "type": "object",
    "properties": {
      "count": {"type": "integer", "minimum": 1, "maximum": 10},
      "tags": {"type": "array", "items": {"type": "string"}, "maxItems": 2},
      "slug": {"type": "string", "pattern": "^[a-z-]+$"},
      "label": {"type": "string", "pattern": "^.{1,20}$"},
      "odd": {"type": "string", "pattern": "(unclosed"}
    },
    "required": ["count"]
  })");
  const ToolSchema schema = ToolSchema::from_json_schema(input_schema.as_map());
  EXPECT_EQ(failures(schema, R"({"count": 11})"),
            (std::vector<rt::FieldError>{
                {{"count"}, "Input should be less than or equal to 10", "less_than_equal"}}));
  EXPECT_EQ(failures(schema, R"({"count": 1, "tags": ["a", "b", "c"]})"),
            (std::vector<rt::FieldError>{
                {{"tags"}, "List should have at most 2 items after validation, not 3", "too_long"}}));
  EXPECT_EQ(failures(schema, R"({"count": 1, "slug": "Not A Slug"})"),
            (std::vector<rt::FieldError>{
                {{"slug"}, "String should match pattern '^[a-z-]+$'", "string_pattern_mismatch"}}));
  // "." takes no line break, as in ECMAScript.
  EXPECT_EQ(failures(schema, R"({"count": 1, "label": "one\ntwo"})"),
            (std::vector<rt::FieldError>{
                {{"label"}, "String should match pattern '^.{1,20}$'", "string_pattern_mismatch"}}));
  EXPECT_TRUE(failures(schema, R"({"count": 1, "label": "one two"})").empty());
  // A long text is matched without running out of stack.
  const std::string long_slug = R"({"count": 1, "slug": ")" + std::string(200000, 'a') + "\"}";
  EXPECT_TRUE(failures(schema, long_slug.c_str()).empty());
  // An expression that does not compile is the server's business: passed on unchecked.
  EXPECT_TRUE(failures(schema, R"({"count": 1, "odd": "zzz"})").empty());

  int runs = 0;
  auto tool = lc::StructuredTool::from_function("remote", "A server's tool", schema, [&](const rt::Map&) {
    ++runs;
    return rt::Value("ran");
  });
  EXPECT_THROW(rt::run_blocking(tool->ainvoke(rt::parse_json(R"({"count": 0})"))), rt::ValidationError);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(rt::run_blocking(tool->ainvoke(rt::parse_json(R"({"count": 3})"))), rt::Value("ran"));
}

TEST(ToolSchemaBounds, ABadBoundIsRefusedWhereItIsDeclared) {
  EXPECT_THROW(lc::arg_string().pattern("(unclosed"), rt::ValueError);
  EXPECT_THROW(lc::arg_integer().minimum("1"), rt::TypeError);
  EXPECT_THROW(lc::arg_integer().maximum(true), rt::TypeError);
}

}  // namespace
