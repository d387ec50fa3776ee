// Bounds of a tool's arguments: numbers, list lengths and text patterns, written into the schema the
// model sees and checked before the tool runs, for built schemas and JSON-given ones alike; and the
// bounds of the check itself, whatever a peer's schema: its work, its nesting, its errors.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/chat/detail/held_pattern.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_export.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_chat/reference_chain.hpp"
#include "tests/support/log_capture.hpp"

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
  try {
    lc::arg_string().pattern("^(\\w+) \\1$");
    ADD_FAILURE() << "taken";
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "pattern '^(\\\\w+) \\\\1$' is not a regular expression this library can check: "
              "back-references are not supported");
  }
}

// A peer's pattern is matched in time linear in the text: no expression backtracks, and none gives
// up on a text it should take. One the matcher cannot take is left unchecked, and the tool made
// with the schema says so once.
TEST(ToolSchemaBounds, APeersPatternIsMatchedWithoutBacktracking) {
  const ToolSchema schema = ToolSchema::from_json_schema(rt::parse_json(R"json({
    "title": "Texts",
    "properties": {
      "run": {"type": "string", "pattern": "^(a|aa)+$"},
      "runs": {"type": "array", "items": {"type": "string", "pattern": "^(a|aa)+$"}},
      "either": {"type": "string", "pattern": "^(?:(a|aa)+b|a+x)$"},
      "twice": {"type": "string", "pattern": "^(\\w+) \\1$"},
      "ahead": {"$ref": "#/$defs/ahead"}
    },
    "$defs": {"ahead": {"anyOf": [{"type": "string", "pattern": "a(?=b)"}, {"type": "null"}]}}
  })json")
                                                             .as_map());
  const std::string run(10000, 'a');
  rt::Map args{{"run", run + "b"}, {"runs", rt::List(1000, rt::Value(run + "b"))}};
  try {
    schema.validate(args);
    ADD_FAILURE() << "accepted";
  } catch (const rt::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1001u);
    EXPECT_EQ(
        e.errors()[0],
        (rt::FieldError{{"run"}, "String should match pattern '^(a|aa)+$'", "string_pattern_mismatch"}));
  }
  for (const rt::Map& good :
       {rt::Map{{"run", run}, {"runs", rt::List(1000, rt::Value(run))}},
        rt::Map{{"either", std::string(41, 'a') + "x"}}, rt::Map{{"twice", "no match"}, {"ahead", "ac"}}}) {
    EXPECT_NO_THROW(schema.validate(good)) << rt::Value(good).repr().substr(0, 80);
  }
  EXPECT_EQ(schema.unchecked_patterns(),
            (std::vector<ToolSchema::UncheckedPattern>{{"^(\\w+) \\1$", "back-references are not supported"},
                                                       {"a(?=b)", "look-ahead is not supported"}}));

  ornil::testing::LogCapture capture(rt::logging::get_logger("ornil.chat.tools"));
  auto tool = lc::StructuredTool::from_function("texts", "Takes texts", schema,
                                                [](const rt::Map&) { return rt::Value("ran"); });
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Tool 'texts' does not check its arguments against the pattern "
                                     "'^(\\w+) \\1$' (back-references are not supported), the pattern "
                                     "'a(?=b)' (look-ahead is not supported)"});
}

// An "anyOf" no branch matches reports the errors of one branch, the one that got furthest into the
// value (else the first), so that nested branches cannot multiply the errors.
TEST(ToolSchemaBounds, AnAnyOfRefusalReportsOneBranch) {
  const ToolSchema schema = ToolSchema::from_json_schema(rt::parse_json(R"({
    "properties": {
      "budget": {"anyOf": [{"type": "number"}, {"type": "null"}]},
      "guest": {"anyOf": [{"type": "null"}, {"type": "object", "properties": {"name": {"type": "string"}},
                                             "required": ["name"]}]},
      "either": {"anyOf": [{"type": "string"}, {"type": "integer"}]},
      "nested": {"anyOf": [{"anyOf": [{"type": "string"}, {"type": "boolean"}]},
                           {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "null"}]}]}
    }
  })")
                                                             .as_map());
  struct Case {
    const char* args;
    std::vector<rt::FieldError> errors;
  };
  const Case cases[] = {
      {R"({"budget": "cheap"})", {{{"budget"}, "Input should be a valid number", "float_type"}}},
      {R"({"guest": {"age": 3}})", {{{"guest", "name"}, "Field required", "missing"}}},
      {R"({"either": true})", {{{"either"}, "Input should be a valid string", "string_type"}}},
      {R"({"nested": 5})", {{{"nested"}, "Input should be a valid string", "string_type"}}},
      {R"({"nested": [1, "x"]})", {{{"nested", "1"}, "Input should be a valid integer", "int_type"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(failures(schema, c.args), c.errors);
  }
}

TEST(ToolSchemaBounds, AReferenceIsCheckedOncePerValue) {
  const std::vector<rt::FieldError> not_an_integer{
      {{"value"}, "Input should be a valid integer", "int_type"}};
  ToolSchema schema = ToolSchema::from_json_schema(ornil::testing::reference_chain(16));
  EXPECT_EQ(failures(schema, R"({"value": "a text"})"), not_an_integer);
  // Linear in the chain: a hundred links within what checking 2,000 values costs.
  schema = ToolSchema::from_json_schema(ornil::testing::reference_chain(100));
  schema.set_limits({.max_check_steps = 2000 * lc::ToolSchemaLimits::STEPS_PER_VALUE});
  EXPECT_EQ(failures(schema, R"({"value": "a text"})"), not_an_integer);
  EXPECT_EQ(failures(schema, R"({"value": [1, 2]})"), not_an_integer);
  EXPECT_TRUE(failures(schema, R"({"value": 7})").empty());
}

// What a check may cost is bounded whatever the schema: past a bound it fails, naming the bound.
TEST(ToolSchemaBounds, ACheckPastItsBoundsFailsNamingTheBound) {
  const std::string nested_300 = R"({"child": )" + [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += R"({"child": )";
    return text + "{}" + std::string(300, '}');
  }() + "}";
  // Items each compared with a thousand allowed values, a step each.
  std::string thousand = "[0";
  for (int i = 1; i < 1000; ++i) thousand += "," + std::to_string(i);
  thousand += "]";
  std::string many_numbers = "[0";
  for (std::size_t i = 1; i <= lc::ToolSchemaLimits::DEFAULT_MAX_CHECK_STEPS / 1000; ++i)
    many_numbers += ",0";
  many_numbers += "]";
  struct Case {
    const char* label;
    std::string schema;
    std::string args;
    lc::ToolSchemaLimits limits;
    std::string error;
  };
  const std::string not_checked = "the arguments of Bounded were not checked: ";
  const Case cases[] = {
      {"more items than the default budget",
       R"({"properties": {"n": {"type": "array", "items": {"enum": )" + thousand + "}}}}",
       R"({"n": )" + many_numbers + "}",
       {},
       not_checked + "checking them takes more than max_check_steps (100000000) steps"},
      {"a budget of the caller's",
       R"({"properties": {"n": {"type": "array", "items": {"type": "integer"}}}})",
       R"({"n": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})",
       {.max_check_steps = 10},
       not_checked + "checking them takes more than max_check_steps (10) steps"},
      {"a large default filled in for each item",
       R"({"properties": {"n": {"type": "array", "items": {"type": "object", "properties":
           {"d": {"default": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}}}}}})",
       R"({"n": [{}, {}, {}, {}, {}]})",
       {.max_check_steps = 100},
       not_checked + "checking them takes more than max_check_steps (100) steps"},
      {"a recursive schema nested deep",
       R"({"properties": {"child": {"$ref": "#/$defs/node"}},
           "$defs": {"node": {"type": "object", "properties": {"child": {"$ref": "#/$defs/node"}}}}})",
       nested_300,
       {},
       not_checked + "their schema nests deeper than max_check_depth (256)"},
      {"a depth of the caller's",
       R"({"properties": {"a": {"properties": {"b": {"properties": {"c": {}}}}}}})",
       R"({"a": {"b": {"c": 1}}})",
       {.max_check_depth = 2},
       not_checked + "their schema nests deeper than max_check_depth (2)"},
      {"a branch that leads back to its own schema",
       R"({"properties": {"x": {"$ref": "#/$defs/a"}}, "$defs": {"a": {"anyOf": [{"$ref": "#/$defs/a"}]}}})",
       R"({"x": 1})",
       {},
       not_checked + "the schema reference '#/$defs/a' leads back to itself for the same value"},
      {"references in a ring",
       R"({"properties": {"x": {"$ref": "#/$defs/a"}},
           "$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}})",
       R"({"x": 1})",
       {},
       not_checked + "the schema reference '#/$defs/a' leads back to itself for the same value"},
      {"a ring met for a default",
       R"({"properties": {"x": {"$ref": "#/$defs/a"}},
           "$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}})",
       R"({})",
       {.max_check_depth = 40},
       not_checked + "their schema nests deeper than max_check_depth (40)"},
      // The matcher may visit every instruction of the program for each byte of the text.
      {"a pattern of many instructions against a long text",
       R"({"properties": {"t": {"type": "string", "pattern": "(?:[ab]?){999}c"}}})",
       R"({"t": ")" + std::string(8192, 'a') + R"("})",
       {.max_check_steps = 10'000},
       not_checked + "checking them takes more than max_check_steps (10000) steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    rt::Map given = rt::parse_json(c.schema).as_map();
    given.set("title", "Bounded");
    ToolSchema schema = ToolSchema::from_json_schema(given);
    schema.set_limits(c.limits);
    try {
      schema.validate(rt::parse_json(c.args).as_map());
      ADD_FAILURE() << "accepted";
    } catch (const rt::ValidationError& e) {
      ADD_FAILURE() << e.what();
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// The refusal's text, what a model reads, stops at max_error_text bytes; every error is still kept.
TEST(ToolSchemaBounds, TheErrorTextStopsAtItsBound) {
  const std::string long_pattern = "^" + std::string(1000, 'x') + "$";
  const ToolSchema schema = ToolSchema::from_json_schema(rt::Map{
      {"title", "Texts"},
      {"properties",
       rt::Map{{"codes",
                rt::Map{{"type", "array"}, {"items", rt::Map{{"type", "string"}, {"pattern", "^[0-9]+$"}}}}},
               {"long", rt::Map{{"type", "string"}, {"pattern", long_pattern}}}}}});
  try {
    schema.validate(rt::Map{{"codes", rt::List(2000, rt::Value("abc"))}});
    ADD_FAILURE() << "accepted";
  } catch (const rt::ValidationError& e) {
    EXPECT_EQ(e.errors().size(), 2000u);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind(
                  "2000 validation errors for Texts\ncodes.0\n  String should match pattern '^[0-9]+$'\n", 0),
              0u)
        << text.substr(0, 200);
    const std::string end = " more not shown (max_error_text 4000 bytes)";
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_LE(text.size(), lc::ToolSchemaLimits::DEFAULT_MAX_ERROR_TEXT + 64);
  }
  // A pattern is quoted as errors quote a peer's text: its first 200 characters.
  const std::vector<rt::FieldError> errors = failures(schema, R"({"long": "y"})");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].msg, "String should match pattern '^" + std::string(199, 'x') + "...'");
}

// A check pays for the bytes it handles: a long text costs by its length wherever the check
// compares, hashes or copies it. Arguments that large pass the default budget; a budget of a
// megabyte's work refuses them.
TEST(ToolSchemaBounds, ACheckPaysForTheBytesItHandles) {
  const std::string long_text(100'000, 'x');
  const auto items = [](rt::Map item) {
    return rt::Map{
        {"properties", rt::Map{{"items", rt::Map{{"type", "array"}, {"items", std::move(item)}}}}}};
  };
  rt::Map long_keys;
  for (int i = 0; i < 20; ++i) long_keys.set(std::to_string(i) + long_text, i);
  struct Case {
    const char* label;
    rt::Map schema;
    rt::Map args;
  };
  const Case cases[] = {
      {"texts compared with an allowed value",
       items({{"enum", rt::Value::list({long_text})}}),
       {{"items", rt::List(20, rt::Value(long_text))}}},
      {"a long default copied for each item",
       items({{"properties", rt::Map{{"d", rt::Map{{"default", long_text}}}}}}),
       {{"items", rt::List(20, rt::Value(rt::Map{}))}}},
      {"long keys looked up and copied", rt::Map{}, long_keys},
      {"long texts copied", items({{"type", "string"}}), {{"items", rt::List(20, rt::Value(long_text))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    rt::Map given = c.schema;
    given.set("title", "Texts");
    ToolSchema schema = ToolSchema::from_json_schema(given);
    EXPECT_NO_THROW(schema.validate(c.args));
    schema.set_limits({.max_check_steps = 1'000'000});
    try {
      schema.validate(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "the arguments of Texts were not checked: checking them takes more than max_check_steps "
                "(1000000) steps");
    }
  }
}

// The properties p0, p1, ... each a text under a pattern of its own, "^p0$", "^p1$", ...
rt::Map patterned(int count) {
  rt::Map properties;
  for (int i = 0; i < count; ++i)
    properties.set("p" + std::to_string(i),
                   rt::Map{{"type", "string"}, {"pattern", "^p" + std::to_string(i) + "$"}});
  return rt::Map{{"title", "Patterned"}, {"properties", properties}};
}

// How many of the arguments p0, p1, ... (each given "no") a schema's patterns refuse.
std::size_t refused(const ToolSchema& schema, int count) {
  rt::Map args;
  for (int i = 0; i < count; ++i) args.set("p" + std::to_string(i), "no");
  try {
    schema.validate(args);
    return 0;
  } catch (const rt::ValidationError& e) {
    return e.errors().size();
  }
}

// What a schema's compiled patterns may hold together is bounded (max_pattern_memory): its distinct
// patterns share it, at least 64 KiB each, so that the default holds 128. Past that number the
// rest are not checked, and a tool made with the schema says so once.
TEST(ToolSchemaBounds, ASchemasPatternsShareItsPatternMemory) {
  const ToolSchema held = ToolSchema::from_json_schema(patterned(128));
  EXPECT_TRUE(held.unchecked_patterns().empty());
  EXPECT_EQ(refused(held, 128), 128u);

  const ToolSchema past = ToolSchema::from_json_schema(patterned(130));
  const std::string bound = "past max_pattern_memory (8388608 bytes), which holds 128 patterns";
  EXPECT_EQ(past.unchecked_patterns(),
            (std::vector<ToolSchema::UncheckedPattern>{{"^p128$", bound}, {"^p129$", bound}}));
  EXPECT_EQ(refused(past, 130), 128u);
  ornil::testing::LogCapture capture(rt::logging::get_logger("ornil.chat.tools"));
  auto tool = lc::StructuredTool::from_function("patterned", "Takes texts", past,
                                                [](const rt::Map&) { return rt::Value("ran"); });
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{
                "Tool 'patterned' does not check its arguments against the pattern '^p128$' (" + bound +
                "), the pattern '^p129$' (" + bound + ")"});

  // A bound of the caller's, where the schema is made, and set again later.
  ToolSchema small = ToolSchema::from_json_schema(patterned(3), {.max_pattern_memory = 128 << 10});
  EXPECT_EQ(small.unchecked_patterns(),
            (std::vector<ToolSchema::UncheckedPattern>{
                {"^p2$", "past max_pattern_memory (131072 bytes), which holds 2 patterns"}}));
  EXPECT_EQ(refused(small, 3), 2u);
  small.set_limits({});
  EXPECT_TRUE(small.unchecked_patterns().empty());
  EXPECT_EQ(refused(small, 3), 3u);

  // A pattern whose program does not fit its share is not checked: "\p{L}" is some 1,200
  // instructions, ten of them more than 64 KiB holds.
  const rt::Map letters = rt::parse_json(R"({"properties": {"word": {"pattern": "^\\p{L}{10}$"}}})").as_map();
  EXPECT_EQ(failures(ToolSchema::from_json_schema(letters), R"({"word": "1"})").size(), 1u);
  EXPECT_TRUE(failures(ToolSchema::from_json_schema(
                           letters, {.max_pattern_memory = lc::ToolSchemaLimits::MIN_PATTERN_MEMORY}),
                       R"({"word": "1"})")
                  .empty());
}

rt::Awaitable<void> note(std::shared_ptr<std::vector<std::string>> events, std::string event) {
  events->push_back(std::move(event));
  co_return;
}

// The order in which a call of `tool` and another task of the loop, started just after it, ran:
// the call's check runs where the call started, on the loop, unless it goes to a worker.
rt::Awaitable<std::vector<std::string>> call_beside_the_loop(
    lc::ToolPtr tool, rt::Map args, std::shared_ptr<std::vector<std::string>> events) {
  events->clear();
  rt::Task<rt::Value> call = rt::spawn(tool->ainvoke(rt::Value(std::move(args))));
  rt::Task<void> other = rt::spawn(note(events, "the loop ran"));
  co_await call.wait();
  co_await other.wait();
  co_return *events;
}

// A check that would hold the loop long, or that first compiles the schema's patterns, runs on the
// worker pool, and the loop's other tasks go on meanwhile; a cheap one stays on the loop.
TEST(ToolSchemaBounds, ACostlyCheckLeavesTheLoopToItsOtherTasks) {
  const ToolSchema schema = ToolSchema::from_json_schema(
      rt::parse_json(R"({"properties": {"text": {"type": "string", "pattern": "^[a-z]+$"}}})").as_map());
  auto events = std::make_shared<std::vector<std::string>>();
  auto tool = lc::StructuredTool::from_function("texts", "Takes a text", schema,
                                                [events](rt::Map) -> rt::Awaitable<rt::Value> {
                                                  events->push_back("the tool ran");
                                                  co_return rt::Value("ran");
                                                });
  const std::vector<std::string> on_the_loop{"the tool ran", "the loop ran"};
  const std::vector<std::string> off_the_loop{"the loop ran", "the tool ran"};
  struct Case {
    const char* label;
    rt::Map args;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"the first check, which compiles the patterns", {{"text", "short"}}, off_the_loop},
      {"a cheap check", {{"text", "short"}}, on_the_loop},
      // Two million bytes matched by a program of five instructions.
      {"a long text matched", {{"text", std::string(2'000'000, 'a')}}, off_the_loop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rt::run_blocking(call_beside_the_loop(tool, c.args, events)), c.order);
  }
  // Refused off the loop as on it.
  EXPECT_THROW(rt::run_blocking(tool->ainvoke(rt::Value(rt::Map{{"text", std::string(2'000'000, 'A')}}))),
               rt::ValidationError);
}

// One schema checked from several threads at once, its first checks racing to compile its patterns.
TEST(ToolSchemaBounds, OneSchemaIsCheckedFromSeveralThreadsAtOnce) {
  const ToolSchema schema = ToolSchema::from_json_schema(rt::parse_json(R"({
    "properties": {
      "code": {"$ref": "#/$defs/code"},
      "tags": {"type": "array", "items": {"type": "string", "pattern": "^[a-z]+$"}},
      "size": {"type": "integer", "default": 3}
    },
    "$defs": {"code": {"type": "string", "pattern": "^[0-9]{3}$"}}
  })")
                                                             .as_map());
  const rt::Map good = rt::parse_json(R"({"code": "123", "tags": ["a", "b"]})").as_map();
  const rt::Map expected = rt::parse_json(R"({"code": "123", "tags": ["a", "b"], "size": 3})").as_map();
  const rt::Map bad = rt::parse_json(R"({"code": "12", "tags": ["a", "B"]})").as_map();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!(schema.validate(good) == expected)) ++wrong;
        try {
          schema.validate(bad);
          ++wrong;
        } catch (const rt::ValidationError& e) {
          if (e.errors().size() != 2) ++wrong;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The process's total for compiled patterns, set for one test.
class TotalPatternMemory {
 public:
  explicit TotalPatternMemory(std::size_t bytes) {
    lc::ToolSchemaLimits::set_max_total_pattern_memory(bytes);
  }
  ~TotalPatternMemory() {
    lc::ToolSchemaLimits::set_max_total_pattern_memory(
        lc::ToolSchemaLimits::DEFAULT_MAX_TOTAL_PATTERN_MEMORY);
  }
  TotalPatternMemory(const TotalPatternMemory&) = delete;
  TotalPatternMemory& operator=(const TotalPatternMemory&) = delete;
};

constexpr std::size_t kLeastShare = lc::ToolSchemaLimits::MIN_PATTERN_MEMORY;

// A schema of its own (as each of a peer's tools is) of one lowercase word, its one pattern
// compiled with the least share, 64 KiB.
ToolSchema word_schema(std::size_t max_check_steps = lc::ToolSchemaLimits::DEFAULT_MAX_CHECK_STEPS) {
  return ToolSchema::from_json_schema(
      rt::Map{{"title", "Word"},
              {"properties", rt::Map{{"word", rt::Map{{"type", "string"}, {"pattern", "^[a-z]+$"}}}}}},
      {.max_check_steps = max_check_steps, .max_pattern_memory = kLeastShare});
}

// Whether the schema checks the word rightly: "abc" passes, "ABC" is refused by the pattern.
bool checks_rightly(const ToolSchema& schema) {
  const rt::Map good{{"word", "abc"}};
  if (!(schema.validate(good) == good)) return false;
  try {
    schema.validate(rt::Map{{"word", "ABC"}});
    return false;
  } catch (const rt::ValidationError& e) {
    return e.errors().size() == 1 && e.errors()[0].type == "string_pattern_mismatch";
  }
}

std::string past_steps(const ToolSchema& schema, const rt::Map& args) {
  try {
    schema.validate(args);
    return "accepted";
  } catch (const rt::ValueError& e) {
    return e.what();
  }
}

// The compiled patterns of all the process's schemas stay within its total, each charged its share
// of its schema's max_pattern_memory: past it the least recently used are let go, and the check
// that next uses one compiles it again and pays for that; the results are the same either way.
TEST(ToolSchemaBounds, AllSchemasCompiledPatternsStayWithinTheProcesssTotal) {
  ornil::testing::LogCapture capture(rt::logging::get_logger("ornil.chat.tools"));
  TotalPatternMemory total(2 * kLeastShare);
  std::vector<ToolSchema> schemas;
  for (int i = 0; i < 4; ++i) schemas.push_back(word_schema());
  for (int round = 0; round < 3; ++round)
    for (const ToolSchema& schema : schemas) {
      EXPECT_TRUE(checks_rightly(schema));
      EXPECT_LE(lc::detail::held_pattern_memory(), 2 * kLeastShare);
    }
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"The compiled patterns of tool schemas reached max_total_pattern_memory "
                                     "(131072 bytes): the least recently used are let go and compiled again "
                                     "when next used"});

  // The first schema's program was let go (the last two used are held): a budget that pays for
  // the match alone refuses its check, which passes once the program is held again.
  const rt::Map args{{"word", "abc"}};
  const ToolSchema let_go = schemas[0];
  ToolSchema tight = let_go;
  tight.set_limits({.max_check_steps = 1'000, .max_pattern_memory = kLeastShare});
  EXPECT_EQ(
      past_steps(tight, args),
      "the arguments of Word were not checked: checking them takes more than max_check_steps (1000) steps");
  EXPECT_EQ(let_go.validate(args), args);
  EXPECT_EQ(past_steps(tight, args), "accepted");

  // A lower total lets go at once of what is past it.
  lc::ToolSchemaLimits::set_max_total_pattern_memory(0);
  EXPECT_EQ(lc::detail::held_pattern_memory(), 0u);
  EXPECT_TRUE(checks_rightly(let_go));
}

// A schema whose patterns are more than the total holds has them compiled again by each check, and
// each check pays for that: one made to thrash the total still ends at max_check_steps.
TEST(ToolSchemaBounds, ACheckThatThrashesTheTotalEndsAtItsBound) {
  rt::Map matching;
  for (int i = 0; i < 128; ++i) matching.set("p" + std::to_string(i), "p" + std::to_string(i));
  ToolSchema schema = ToolSchema::from_json_schema(patterned(128));  // 128 patterns of 64 KiB
  ornil::testing::LogCapture capture(rt::logging::get_logger("ornil.chat.tools"));
  const TotalPatternMemory total(lc::ToolSchemaLimits::DEFAULT_MAX_PATTERN_MEMORY);
  EXPECT_EQ(refused(schema, 128), 128u);
  // The check costs some thousands of steps; compiling its 128 patterns again 260,000 more.
  schema.set_limits({.max_check_steps = 100'000});
  EXPECT_EQ(past_steps(schema, matching), "accepted");

  lc::ToolSchemaLimits::set_max_total_pattern_memory(kLeastShare);
  for (int check = 0; check < 3; ++check)
    EXPECT_EQ(past_steps(schema, matching),
              "the arguments of Patterned were not checked: checking them takes more than max_check_steps "
              "(100000) steps");
  schema.set_limits({});
  EXPECT_EQ(refused(schema, 128), 128u);
  EXPECT_EQ(past_steps(schema, matching), "accepted");
}

// Schemas checked from several threads at once while the total lets go of their programs, and is
// changed, and schemas are made and dropped: a program is never freed under the check using it,
// and every check is right.
TEST(ToolSchemaBounds, ProgramsLetGoWhileOtherThreadsCheckWithThem) {
  ornil::testing::LogCapture capture(rt::logging::get_logger("ornil.chat.tools"));  // a warning a change
  const TotalPatternMemory total(kLeastShare);
  std::vector<ToolSchema> schemas;
  for (int i = 0; i < 4; ++i) schemas.push_back(word_schema());
  std::atomic<int> wrong{0};
  std::atomic<bool> checking{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        for (const ToolSchema& schema : schemas)
          if (!checks_rightly(schema)) ++wrong;
        if (!checks_rightly(word_schema())) ++wrong;
      }
    });
  std::thread setter([&] {
    for (std::size_t i = 0; i < 1'000 && checking.load(); ++i) {
      lc::ToolSchemaLimits::set_max_total_pattern_memory((i % 3) * kLeastShare);
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  checking = false;
  setter.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
