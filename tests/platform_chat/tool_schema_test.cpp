/*
 * Checks how tool argument schemas are described, enforced and exported. A schema comes from one
 * of three sources: the builder, a JSON Schema map, or a record type with described fields. Its
 * JSON form is compared with a literal, then argument maps go through validate, which returns a
 * map with defaults filled in or raises a ValidationError listing the failures. The export tests
 * wrap a schema in a tool and look at the declaration produced from it. Tables of cases drive most
 * of the validation checks, with SCOPED_TRACE naming the case that failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_export.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using lc::ToolSchema;

// A schema with every kind of argument a tool declares.
ToolSchema booking_schema() {
  // Guest is nested inside the booking schema below, so its required name and optional age let the
  // tests check errors several levels deep.
  ToolSchema guest = ToolSchema::Builder("Guest")
                         .field("name", lc::arg_string("Full name"), true)
                         .field("age", lc::arg_integer())
                         .build();
  // The order of the field calls matters, because field_names is expected to return it. City is
  // the one required field; nights and room have defaults; the rest are simply absent from the
  // result when not given.
  return ToolSchema::Builder("BookingInput")
      .description("What to book")
      .field("city", lc::arg_string("Where to stay"), true)
      .field("nights", lc::arg_integer().with_default(1))
      .field("room", lc::arg_string().one_of({"single", "double"}).with_default("single"))
      .field("budget", lc::arg_nullable(lc::arg_number("Per night")))
      .field("breakfast", lc::arg_boolean())
      .field("guests", lc::arg_array(lc::arg_object(guest)))
      .field("notes", lc::arg_any())
      .forbid_extra()
      .build();
}

// Builds the schema afresh for each check and compares its whole JSON form, so an added, lost or
// renamed key fails the test as well as a wrong value.
TEST(ToolSchema, JsonSchemaKeepsEverythingDeclared) {
  // A nullable argument becomes an anyOf of its inner type and null, with the description lifted
  // beside the anyOf rather than left on the number branch. An untyped argument becomes an empty
  // schema.
  const rt::Value expected = rt::parse_json(R"({
    "title": "BookingInput", "type": "object",
    "properties": {
      "city": {"type": "string", "description": "Where to stay"},
      "nights": {"type": "integer", "default": 1},
      "room": {"type": "string", "enum": ["single", "double"], "default": "single"},
      "budget": {"anyOf": [{"type": "number"}, {"type": "null"}],
                 "description": "Per night"},
      "breakfast": {"type": "boolean"},
      "guests": {"type": "array", "items": {"title": "Guest", "type": "object",
                 "properties": {"name": {"type": "string", "description": "Full name"}, "age": {"type": "integer"}},
                 "required": ["name"]}},
      "notes": {}
    },
    "description": "What to book",
    "additionalProperties": false,
    "required": ["city"]
  })");
  const rt::Map schema = booking_schema().json_schema();
  EXPECT_EQ(rt::Value(schema), expected) << rt::dump_json(rt::Value(schema));
  // Comparing Values ignores the order of map keys, so the declaration order needs this separate
  // check on a plain vector of names.
  EXPECT_EQ(booking_schema().field_names(),
            (std::vector<std::string>{"city", "nights", "room", "budget", "breakfast", "guests", "notes"}));
}

// Each case pairs the arguments as a model might send them with the full map that validate should
// return.
TEST(ToolSchema, GoodArgumentsGetDefaults) {
  struct Case {
    const char* label;
    const char* args;
    const char* expected;
  };
  // Optional arguments differ when left out: nights and room appear with their defaults, while
  // budget, having none, does not appear at all. A budget given as null is kept as null, so absent
  // and null stay distinct.
  const Case cases[] = {
      {"only the required one", R"({"city": "Oslo"})", R"({"city": "Oslo", "nights": 1, "room": "single"})"},
      {"given values win over defaults", R"({"city": "Oslo", "nights": 3, "room": "double"})",
       R"({"city": "Oslo", "nights": 3, "room": "double"})"},
      {"a nullable given null", R"({"city": "Oslo", "budget": null})",
       R"({"city": "Oslo", "nights": 1, "room": "single", "budget": null})"},
      {"an int is a number", R"({"city": "Oslo", "budget": 80})",
       R"({"city": "Oslo", "nights": 1, "room": "single", "budget": 80})"},
      {"a float without fraction is an integer", R"({"city": "Oslo", "nights": 2.0})",
       R"({"city": "Oslo", "nights": 2.0, "room": "single"})"},
      {"nested objects checked", R"({"city": "Oslo", "guests": [{"name": "Ann", "age": 40}]})",
       R"({"city": "Oslo", "nights": 1, "room": "single", "guests": [{"name": "Ann", "age": 40}]})"},
      {"any value for an untyped argument", R"({"city": "Oslo", "notes": [1, "x", {"k": null}]})",
       R"({"city": "Oslo", "nights": 1, "room": "single", "notes": [1, "x", {"k": null}]})"},
  };
  // One schema serves all the cases, so a case that altered its stored defaults would show up in
  // the ones after it.
  const ToolSchema schema = booking_schema();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const rt::Map out = schema.validate(rt::parse_json(c.args).as_map());
    EXPECT_EQ(rt::Value(out), rt::parse_json(c.expected)) << rt::dump_json(rt::Value(out));
  }
}

// Guards against a mutable default being shared between calls.
TEST(ToolSchema, DefaultsAreFreshForEveryCall) {
  const ToolSchema schema = ToolSchema::Builder("T")
                                .field("tags", lc::arg_array(lc::arg_string()).with_default(rt::List{}))
                                .build();
  // With no arguments given, the result holds just the default for tags, an empty list that the
  // next line changes.
  rt::Map first = schema.validate({});
  first.at("tags").as_list().push_back("changed");
  // If validate handed out its stored list instead of a copy, this second call would return a list
  // holding "changed".
  EXPECT_EQ(schema.validate({}).at("tags"), rt::Value(rt::List{}));
}

// Compares the complete list of errors, each with a path to the value, a message and a type code,
// so the wording and the order of the errors are fixed too.
TEST(ToolSchema, BadArgumentsNameTheArgument) {
  struct Case {
    const char* label;
    const char* args;
    std::vector<rt::FieldError> errors;
  };
  // Errors in given values come before those for missing fields, whatever the order of
  // declaration: {"nights": "two"} reports nights first and then city, though city is declared
  // first. The nested case does the same with age before name, and its path holds the list index
  // as text, "1" being the second guest.
  const Case cases[] = {
      {"missing", R"({})", {{{"city"}, "Field required", "missing"}}},
      {"wrong kind", R"({"city": 5})", {{{"city"}, "Input should be a valid string", "string_type"}}},
      {"bool is not an integer",
       R"({"city": "x", "nights": true})",
       {{{"nights"}, "Input should be a valid integer", "int_type"}}},
      {"text is not a boolean",
       R"({"city": "x", "breakfast": "yes"})",
       {{{"breakfast"}, "Input should be a valid boolean", "bool_type"}}},
      {"not one of the choices",
       R"({"city": "x", "room": "suite"})",
       {{{"room"}, "Input should be 'single' or 'double'", "enum"}}},
      {"extra key under a forbidding schema",
       R"({"city": "x", "pets": 2})",
       {{{"pets"}, "Extra inputs are not permitted", "extra_forbidden"}}},
      {"nested failure located by index and field",
       R"({"city": "x", "guests": [{"name": "A"}, {"age": "old"}]})",
       {{{"guests", "1", "age"}, "Input should be a valid integer", "int_type"},
        {{"guests", "1", "name"}, "Field required", "missing"}}},
      {"a list where an object belongs",
       R"({"city": "x", "guests": {"name": "A"}})",
       {{{"guests"}, "Input should be a valid list", "list_type"}}},
      {"every failure listed",
       R"({"nights": "two"})",
       {{{"nights"}, "Input should be a valid integer", "int_type"},
        {{"city"}, "Field required", "missing"}}},
  };
  const ToolSchema schema = booking_schema();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      schema.validate(rt::parse_json(c.args).as_map());
      // Reached when validate returns without throwing. ADD_FAILURE records the failure and lets
      // the remaining cases run.
      ADD_FAILURE() << "accepted";
    } catch (const rt::ValidationError& e) {
      EXPECT_EQ(e.title(), "BookingInput");
      EXPECT_EQ(e.errors(), c.errors);
      // The readable text must mention the argument as well. This reads the first path entry of
      // the first expected error, so every case in the table needs at least one error with a
      // non-empty path.
      EXPECT_NE(std::string(e.what()).find(c.errors[0].loc[0]), std::string::npos) << e.what();
    }
  }
}

// Covers a schema that arrives as data rather than through the builder: a $ref into $defs, an enum
// with a default, and a type given as a list.
TEST(ToolSchema, FromJsonSchemaAsMcpServersSendIt) {
  const rt::Value input_schema = rt::parse_json(R"({
    "type": "object",
    "properties": {
      "location": {"$ref": "#/$defs/Location"},
      "unit": {"type": "string", "enum": ["c", "f"], "default": "c"},
      "days": {"type": ["integer", "null"]}
    },
    "required": ["location"],
    "$defs": {"Location": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}
  })");
  const ToolSchema schema = ToolSchema::from_json_schema(input_schema.as_map());
  // The reference stays unresolved in the JSON form; it is followed when arguments are checked, as
  // the location cases below show.
  EXPECT_EQ(rt::Value(schema.json_schema()), input_schema);  // passed on as given

  // Nothing in this schema forbids extra keys, so "extra" passes through unchanged. The default
  // for unit is filled in, and days, which has none, stays out.
  EXPECT_EQ(
      rt::Value(schema.validate(rt::parse_json(R"({"location": {"city": "Rome"}, "extra": 1})").as_map())),
      rt::parse_json(R"({"location": {"city": "Rome"}, "unit": "c", "extra": 1})"));

  struct Case {
    const char* args;
    std::vector<rt::FieldError> errors;
  };
  // The first case proves that the $ref is followed, since the required city is declared only in
  // $defs. A type list gets the general code "type" and a message naming both alternatives, unlike
  // the single-type codes such as "int_type".
  const Case cases[] = {
      {R"({"location": {}})", {{{"location", "city"}, "Field required", "missing"}}},
      {R"({"location": {"city": "x"}, "days": "3"})",
       {{{"days"}, "Input should be of type integer or null", "type"}}},
      {R"({"location": {"city": "x"}, "unit": "k"})", {{{"unit"}, "Input should be 'c' or 'f'", "enum"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    try {
      schema.validate(rt::parse_json(c.args).as_map());
      ADD_FAILURE() << "accepted";
    } catch (const rt::ValidationError& e) {
      // The input schema has no title, so the error carries this general one instead.
      EXPECT_EQ(e.title(), "tool arguments");
      EXPECT_EQ(e.errors(), c.errors);
    }
  }
}

// Three rules for a schema given as a map: later edits to the map have no effect, a missing
// top-level type becomes "object", and a top-level type of "string" is refused with a TypeError.
TEST(ToolSchema, FromJsonSchemaCopiesAndChecksItsInput) {
  rt::Value given = rt::parse_json(R"({"properties": {"q": {"type": "string"}}})");
  const ToolSchema schema = ToolSchema::from_json_schema(given.as_map());
  // Removes the property from the caller's map after the schema is built; the next check would
  // find no fields if the nested maps were shared.
  given.as_map().at("properties").as_map().erase("q");
  EXPECT_EQ(schema.field_names(), std::vector<std::string>{"q"});
  EXPECT_EQ(schema.json_schema().at("type"), rt::Value("object"));
  EXPECT_THROW(ToolSchema::from_json_schema(rt::Map{{"type", "string"}}), rt::TypeError);
}

// Follows one schema through a tool into the plain function declaration and then into the form
// that wraps this declaration.
TEST(ToolExport, FunctionDeclarationAndOpenAiForm) {
  auto tool = lc::StructuredTool::from_function("book_room", "Books a room", booking_schema(),
                                                [](const rt::Map&) { return rt::Value("ok"); });
  const rt::Map declaration = lc::tool_function_declaration(*tool);
  rt::Map parameters = booking_schema().json_schema();
  // The export drops the title of the top-level schema. Titles further down stay, so the expected
  // parameters still contain "Guest" under the guests items.
  parameters.erase("title");
  EXPECT_EQ(rt::Value(declaration), rt::Value(rt::Map{{"name", "book_room"},
                                                      {"description", "Books a room"},
                                                      {"parameters", rt::Value(parameters)}}));
  EXPECT_EQ(declaration.at("parameters").at("required"), rt::Value::list({"city"}));
  EXPECT_EQ(declaration.at("parameters").at("properties").at("room").at("enum"),
            rt::Value::list({"single", "double"}));

  const rt::Map openai = lc::tool_openai_form(*tool);
  EXPECT_EQ(openai.at("type"), rt::Value("function"));
  // The wrapped form must carry the same declaration, so a change to one export has to reach the
  // other.
  EXPECT_EQ(openai.at("function"), rt::Value(declaration));

  // Exported forms are copies: a model adapter may edit them.
  declaration.at("parameters").as_map().erase("properties");
  EXPECT_TRUE(lc::tool_function_declaration(*tool).at("parameters").contains("properties"));

  // A tool without arguments still exports an object schema with an empty properties map, and with
  // no required key.
  auto bare = lc::StructuredTool::from_function("now", "The time", ToolSchema(),
                                                [](const rt::Map&) { return rt::Value(); });
  EXPECT_EQ(lc::tool_function_declaration(*bare).at("parameters"),
            rt::parse_json(R"({"type": "object", "properties": {}})"));
}

}  // namespace

namespace {

// A record whose description serves as a tool schema. The member initialisers supply the defaults
// seen in the JSON form: limit gives 5, the empty optional gives null and the empty vector gives
// an empty list.
struct SearchArgs : rt::Record<SearchArgs> {
  std::string query;
  int64_t limit = 5;
  std::optional<std::string> user_id;
  std::vector<std::string> tags;
  // Shows up as "additionalProperties": false in the JSON form and makes the unknown key
  // time_period fail below.
  static constexpr auto extra_policy = rt::ExtraPolicy::Forbid;
  static void describe(rt::FieldTable& f) {
    // Marked required, so query has no default in the JSON form and leaving it out is an error.
    f.field("query", &SearchArgs::query).required();
    f.field("limit", &SearchArgs::limit);
    f.field("user_id", &SearchArgs::user_id);
    f.field("tags", &SearchArgs::tags);
  }
};

TEST(ToolSchema, FromRecordFields) {
  // Descriptions are passed in by field name, since the record's field table holds none here;
  // fields not in this map get no description.
  const ToolSchema schema = ToolSchema::from_record<SearchArgs>(rt::Map{{"query", "What to look for"}});
  EXPECT_EQ(rt::Value(schema.json_schema()), rt::parse_json(R"({
    "title": "SearchArgs", "type": "object",
    "properties": {
      "query": {"type": "string", "description": "What to look for"},
      "limit": {"type": "integer", "default": 5},
      "user_id": {"anyOf": [{"type": "string"}, {"type": "null"}], "default": null},
      "tags": {"type": "array", "items": {"type": "string"}, "default": []}
    },
    "additionalProperties": false,
    "required": ["query"]
  })"))
      << rt::dump_json(rt::Value(schema.json_schema()));

  // The record's own validation checks the arguments, with its coercions.
  EXPECT_EQ(rt::Value(schema.validate(rt::parse_json(R"({"query": "x", "limit": "7"})").as_map())),
            rt::parse_json(R"({"query": "x", "limit": 7, "user_id": null, "tags": []})"));
  struct Case {
    const char* args;
    std::vector<std::string> loc;
    const char* type;
  };
  // Coercion has limits: the text "7" is accepted for limit, but the number 3 is refused for
  // query, as is the 2 inside tags, located at index "1".
  const Case cases[] = {
      {R"({})", {"query"}, "missing"},
      {R"({"query": 3})", {"query"}, "string_type"},
      {R"({"query": "x", "tags": ["a", 2]})", {"tags", "1"}, "string_type"},
      {R"({"query": "x", "time_period": "week"})", {"time_period"}, "extra_forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    try {
      schema.validate(rt::parse_json(c.args).as_map());
      ADD_FAILURE() << "accepted";
    } catch (const rt::ValidationError& e) {
      EXPECT_EQ(e.title(), "SearchArgs");
      // An ASSERT, because the lines after it read the first error and must not run on an empty
      // list.
      ASSERT_EQ(e.errors().size(), 1u);
      EXPECT_EQ(e.errors()[0].loc, c.loc);
      EXPECT_EQ(e.errors()[0].type, c.type);
    }
  }
}

}  // namespace
