/*
 * Exercises the JSON reader and writer against each other and against texts recorded from the
 * host. Reading goes text to Value through parse_json, writing goes Value to text through
 * dump_json or the streaming JsonWriter, and many checks chain the two so that a loss on either
 * side shows. Options select the behaviour under test: the defaults follow the host, while the
 * wire() forms are stricter about number range, memory and non-finite floats. Failures are told
 * apart by class, with JsonDecodeError for text that is not JSON and other ValueErrors for valid
 * JSON that is refused. Tests share the golden table and the repeated_json helper, and no test
 * depends on another having run.
 */
#include "runtime/value/json.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ornil::rt {
namespace {

// Texts written by the host's json.dumps (tests/runtime/data/make_json_golden.py).
struct GoldenCase {
  const char* name;
  const char* input;
  // Applies to the dump alone; the input is parsed with default options in both golden tests.
  JsonDumpOptions options;
  const char* expected;
};

// The table is built on first call and then shared. The included file supplies the brace-enclosed
// entries, so each must list its fields in the order GoldenCase declares them.
const std::vector<GoldenCase>& golden_cases() {
  static const std::vector<GoldenCase> cases = {
#include "tests/runtime/data/json_golden.inc"
  };
  return cases;
}

TEST(JsonGolden, DumpMatchesHostByteForByte) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump_json(parse_json(c.input), c.options), c.expected);
  }
}

TEST(JsonGolden, EveryHostTextParsesBackToTheSameValue) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    Value original = parse_json(c.input);
    Value reread = parse_json(c.expected);
    EXPECT_EQ(reread, original);
    // Equality of maps ignores order; the default dump does not.
    if (!c.options.sort_keys) {
      // Sorted cases are left out because their expected text already has its keys rearranged: for
      // input {"b":1,"a":2} the reread map would start with "a" and the original with "b".
      EXPECT_EQ(dump_json(reread), dump_json(original));
    }
  }
}

TEST(JsonParse, KeepsKindsAndInsertionOrder) {
  Value v = parse_json(R"({"z": 1, "a": [true, false, null], "m": -0.0, "i": -0, "e": 1E2,
                           "s": "x\u00e9\ud83d\ude00", "big": 9223372036854775807})");
  ASSERT_TRUE(v.is_map());
  EXPECT_EQ(v.as_map().keys(), (std::vector<std::string>{"z", "a", "m", "i", "e", "s", "big"}));
  EXPECT_TRUE(v.at("z").is_int());
  EXPECT_TRUE(v.at("a").as_list()[2].is_null());
  EXPECT_TRUE(v.at("a").as_list()[0].is_bool());
  // A fraction or an exponent makes a number a double even when its value is whole, so -0.0 and
  // 1E2 are doubles while -0 is an integer.
  EXPECT_TRUE(v.at("m").is_double());
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(v.at("m").as_double()));
  EXPECT_TRUE(v.at("i").is_int());  // "-0" is the integer 0, as in the host
  EXPECT_TRUE(v.at("e").is_double());
  EXPECT_EQ(v.at("s").as_text(), "x\xc3\xa9\xf0\x9f\x98\x80");
  // This value has no exact double, so an integer read by way of a double would come out as 2^63
  // and fail here.
  EXPECT_EQ(v.at("big").as_int(), std::numeric_limits<int64_t>::max());
}

TEST(JsonParse, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  Value v = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(dump_json(v), R"({"a": 3, "b": 2})");
  // The same in an object large enough to be looked up through an index.
  std::string large = "{";
  // Each member ends in a comma and a space, so the text stays open for the repeated keys added
  // next.
  for (int i = 0; i < 20; ++i) large += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  large += R"("k3": "last", "k19": null})";
  Value many = parse_json(large);
  // 22 members are read, but k3 and k19 each replace an earlier value, which leaves 20 entries.
  EXPECT_EQ(many.as_map().size(), 20u);
  EXPECT_EQ(many.as_map().keys()[3], "k3");
  EXPECT_EQ(many.at("k3"), Value("last"));
  EXPECT_TRUE(many.at("k19").is_null());
  EXPECT_EQ(many.as_map().keys().back(), "k19");
}

TEST(JsonParse, FloatsReadExactlyAndOutOfRangeAsTheHostDoes) {
  struct Case {
    const char* text;
    double expected;
  };
  // The values sit at the edges of the format: the smallest subnormal, the largest finite double,
  // and a number just under the smallest normal one. Comparison below is exact, so an error in the
  // last bit fails.
  const Case cases[] = {
      {"0.1", 0.1},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"9007199254740993.0", 9007199254740992.0},  // ties to even
      {"0.30000000000000004", 0.30000000000000004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_json(c.text).as_double(), c.expected);
  }
  // The host reads these as infinities and zero.
  Value v = parse_json("[1e400, -1e400, 1e-400]");
  EXPECT_EQ(v.as_list()[0].as_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v.as_list()[1].as_double(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v.as_list()[2].as_double(), 0.0);
}

TEST(JsonParse, WireReadingRefusesWhatStrictJsonCannotWriteBack) {
  const JsonParseOptions wire = JsonParseOptions::wire();
  // 1.8e308 is only just past the largest double, about 1.7977e308, so the limit is checked close
  // to its edge as well as far beyond it.
  for (const char* text : {"1e400", "[0, -1e400]", R"({"a": {"b": 1.8e308}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_json(text, wire), ValueError);
    EXPECT_NO_THROW(parse_json(text));
  }
  // The handler for JsonDecodeError has to stand first: it is a ValueError too, and the broader
  // handler would otherwise take it and hide the wrong class.
  try {
    parse_json("[0, -1e400]", wire);
    ADD_FAILURE() << "no error";
  } catch (const JsonDecodeError&) {
    ADD_FAILURE() << "valid JSON, refused as a value";
  } catch (const ValueError& e) {
    // The position is that of the number's minus sign: in "[0, -1e400]" four characters come
    // before it, giving char 4 and column 5.
    EXPECT_STREQ(e.what(), "Number out of the range of a double: line 1 column 5 (char 4)");
  }
  // Underflow and the largest double stay numbers; what is read writes back as it was.
  const std::string text = "[1e-400,1.7976931348623157e+308,-0.5]";
  Value v = parse_json(text, wire);
  EXPECT_EQ(v.as_list()[0].as_double(), 0.0);
  // 1e-400 is left out of this text because it is read as zero and could not be written back as it
  // was.
  EXPECT_EQ(dump_json(parse_json("[1.7976931348623157e+308,-0.5]", wire), JsonDumpOptions::wire()),
            "[1.7976931348623157e+308,-0.5]");
}

TEST(JsonParse, AnIntegerTooLongToHoldIsQuotedByAnExcerpt) {
  // One integer barely exceeds 64 bits in digits and the other has 204800 digits; the same length
  // limit on the message holds for both, so the message cannot grow with the input.
  for (const std::string& digits : {std::string(30, '9'), std::string(200 * 1024, '9')}) {
    try {
      parse_json("[" + digits + "]");
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      const std::string text = e.what();
      // rfind with start position 0 can match only at the beginning, which makes this a prefix
      // test.
      EXPECT_EQ(text.rfind("Integer out of the 64-bit range: 999", 0), 0u) << text.substr(0, 100);
      EXPECT_LT(text.size(), 300u);
    }
  }
}

// `unit` repeated inside `open` and `close` (commas between) to about `size` bytes of text.
std::string repeated_json(std::string_view open, std::string_view unit, std::string_view close, size_t size) {
  std::string text(open);
  // Room is kept for a comma, the unit and the closing text, so the result stays below `size`
  // whenever a unit is added. With "[", "0", "]" and 8 the text grows from "[0" to "[0,0" to
  // "[0,0,0" and closes at 7 bytes.
  while (text.size() + unit.size() + 1 + close.size() < size) {
    // `open` is already in the text, so the first unit is recognised by comparing with its length
    // rather than by testing for empty.
    if (text.size() > open.size()) text += ',';
    text += unit;
  }
  return text += close;
}

TEST(JsonParse, WireReadingBoundsTheMemoryTheValuesTake) {
  constexpr size_t kSize = 256 * 1024;  // the floor (1 MiB) is below 16 times this
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  // Counting slots alone, "0," is 2 bytes for 48 of memory, 24 times the text, while "1234," is 5
  // bytes, about 9.6 times. The last case is as dense as the first, but its roughly 10000 slots
  // take about 480 KB, which is under the 1 MiB floor.
  const Case cases[] = {
      // Each value takes a 48-byte slot: under three bytes of text per value costs past 16 times.
      {"one-digit numbers", repeated_json("[", "0", "]", kSize), true},
      {"empty objects", repeated_json("[", "{}", "]", kSize), true},
      {"empty lists", repeated_json(R"({"a":[)", "[]", "]}", kSize), true},
      {"empty texts in one-letter keys", repeated_json("[", R"({"a":""})", "]", kSize), true},
      {"one key repeated", repeated_json("{", R"("a":0)", "}", kSize), true},
      {"records", repeated_json("[", R"({"id":1234,"name":"Paris"})", "]", kSize), false},
      {"four-digit numbers", repeated_json(R"({"ids":[)", "1234", "]}", kSize), false},
      {"floats", repeated_json("[", "-0.0021737954", "]", kSize), false},
      {"one text", "\"" + std::string(kSize, 'x') + "\"", false},
      {"a dense text under the floor", repeated_json("[", "0", "]", 20000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading without a bound first proves the text is valid JSON, so a later refusal can only
    // come from the bound, and it supplies the value the accepted cases must equal.
    const Value host = parse_json(c.text);  // no bound
    if (c.refused) {
      EXPECT_THROW(parse_json(c.text, JsonParseOptions::wire()), JsonTooLargeError);
      // A ratio given directly must refuse too, without the other wire settings. It is tried just
      // on the refused cases, since 8 would also be too tight for some accepted ones, such as the
      // four-digit numbers.
      EXPECT_THROW(parse_json(c.text, {.max_memory_ratio = 8}), JsonTooLargeError);
    } else {
      EXPECT_EQ(parse_json(c.text, JsonParseOptions::wire()), host);
    }
  }
  const std::string zeros = repeated_json("[", "0", "]", kSize);
  try {
    parse_json(zeros, JsonParseOptions::wire());
    ADD_FAILURE() << "no error";
  } catch (const JsonTooLargeError& e) {
    // The sizes come from the text itself, because repeated_json stops just short of the target:
    // here 262143 bytes, not 262144.
    EXPECT_EQ(e.message(), "JSON of " + std::to_string(zeros.size()) +
                               " bytes holds more than its size allows: its values would take more than " +
                               std::to_string(zeros.size() * kJsonWireMemoryRatio) + " bytes of memory");
  }
}

TEST(JsonParse, LargeContainersReadUnderABoundAreTheSameValues) {
  // Read under a bound, containers of many items are built in place: nested in each other, beside
  // small ones, holding containers, with repeated keys and in the middle of a stack of pending values.
  std::string items = repeated_json("[", R"({"k":[1,2,{"x":"y"}],"n":12345})", "]", 200000);
  std::string keys = "{";
  // The index wraps at 2500, so the last 500 rounds repeat key0 to key499 with new values.
  for (int i = 0; i < 3000; ++i)
    keys += "\"key" + std::to_string(i % 2500) + "\":[" + std::to_string(i) + ",\"v\"],";
  keys += R"("last":{"inner":)" + items + "}}";
  // The two large pieces appear both directly under "params" and again inside the list "c", so big
  // containers are finished at several depths with other values still waiting around them.
  const std::string text = R"({"jsonrpc":"2.0","id":7,"params":{"a":)" + items + R"(,"b":)" + keys +
                           R"(,"c":[)" + items + "," + keys + R"(],"d":"end"}})";
  const Value host = parse_json(text);
  const Value bounded = parse_json(text, {.max_memory_ratio = 32});  // a dense text: 18 times its size
  EXPECT_EQ(bounded, host);
  EXPECT_EQ(dump_json(bounded), dump_json(host));  // order too
  // 2500 distinct numbered keys plus "last".
  EXPECT_EQ(bounded.at("params").at("b").as_map().size(), 2501u);
  // key3 is written in rounds 3 and 2503, and the later value wins.
  EXPECT_EQ(bounded.at("params").at("b").at("key3"), Value::list({2503, "v"}));
  // A large text that is not JSON, or holds what a Value cannot, fails as it does without a bound.
  auto error_of = [](const std::string& bad, const JsonParseOptions& options) -> std::string {
    try {
      parse_json(bad, options);
    } catch (const ValueError& e) {
      // Class name and message are joined, so the comparison below also catches the same message
      // thrown as a different class.
      return std::string(e.type_name()) + ": " + e.what();
    }
    return "no error";
  };
  // The three texts fail at different moments: at the very end for a missing brace, near the start
  // for an integer beyond 64 bits, and after a complete value for a stray bracket.
  for (const std::string& bad :
       {text.substr(0, text.size() - 1), R"({"n":99999999999999999999,"a":)" + items + "}", items + "]"}) {
    EXPECT_EQ(error_of(bad, {.max_memory_ratio = 32}), error_of(bad, {}));
  }
}

TEST(JsonParse, LongStringsWithEscapesComeBackWhole) {
  std::string text;
  // Each round adds 12 bytes mixing plain letters, characters that must be escaped, and two- and
  // four-byte UTF-8 sequences, for 60000 bytes in all.
  for (int i = 0; i < 5000; ++i) text += "ab\"\\\n\xc3\xa9\xf0\x9f\x98\x80/";
  Value v(text);
  for (bool ascii : {true, false}) {
    std::string json = dump_json(v, {.ensure_ascii = ascii});
    EXPECT_EQ(parse_json(json).as_text(), text);
  }
  // Keys take the same path.
  Value m = Value::map({{text, 1}});
  EXPECT_EQ(parse_json(dump_json(m)), m);
}

TEST(JsonParse, DepthLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parse_json(nested(1000)));
  // The limit is inclusive: five nested lists pass with max_depth 5, and a sixth is refused.
  EXPECT_NO_THROW(parse_json(nested(5), {.max_depth = 5}));
  EXPECT_THROW(parse_json(nested(6), {.max_depth = 5}), ValueError);
}

// Decode marks text that is not JSON and must raise JsonDecodeError; Unholdable marks valid JSON
// that a Value cannot represent, which must raise a ValueError that is not a JsonDecodeError.
enum class Expect { Decode, Unholdable };

struct BadInput {
  std::string text;
  Expect kind;
  // Counted in bytes. For Unholdable cases it is looked up in the message, which counts
  // characters; the two agree because those texts are plain ASCII.
  size_t offset;
  const char* msg_part;
};

TEST(JsonParse, AFailedParseLeavesNothingForTheNext) {
  // Each fails with values, keys and a split text pending; the parse after it must see none of them.
  for (const char* bad : {R"({"a": [1, {"b": "x\ny", "c": 99999999999999999999}]})", R"({"a": {"b": [1, 2, )",
                          R"([{"k": "\u00e9", "k2": 1e400}])"}) {
    SCOPED_TRACE(bad);
    // The wire options are needed for the third text, whose 1e400 would be accepted by default.
    EXPECT_THROW(parse_json(bad, JsonParseOptions::wire()), ValueError);
    // The follow-up text has a map, a list and an escaped string of its own, so a leftover of any
    // of those kinds would turn up in the dump.
    EXPECT_EQ(dump_json(parse_json(R"({"z": [true, "t\tu"]})")), R"({"z": [true, "t\tu"]})");
  }
}

TEST(JsonParse, BadInputGivesTheRightErrorAndNoValue) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const BadInput cases[] = {
      {"", Expect::Decode, 0, "Expecting value"},
      {"  \n ", Expect::Decode, 4, "Expecting value"},
      {"[1,", Expect::Decode, 3, "end of input"},
      {"[1,]", Expect::Decode, 3, "']'"},
      {"{\"a\" 1}", Expect::Decode, 5, "'1'"},
      {"{'a': 1}", Expect::Decode, 1, "'''"},
      {"{\"a\": 1,}", Expect::Decode, 8, "'}'"},
      {"\"abc", Expect::Decode, 4, "end of input"},
      {"[01]", Expect::Decode, 2, "'1'"},
      {"nul", Expect::Decode, 3, "end of input"},
      {"NaN", Expect::Decode, 0, "'N'"},
      {"[1] x", Expect::Decode, 4, "Extra data"},
      {"{} {}", Expect::Decode, 3, "Extra data"},
      {"\"a\x01\"", Expect::Decode, 2, "control character"},
      {"\"\\x\"", Expect::Decode, 2, "Invalid \\escape"},
      {"\"\\u12g4\"", Expect::Decode, 5, "\\uXXXX"},
      {"\xef\xbb\xbf[]", Expect::Decode, 0, "U+FEFF"},
      // Invalid UTF-8: a bad continuation, an overlong form, an encoded surrogate, a cut sequence.
      {"\"\xe2\x28\xa1\"", Expect::Decode, 1, "UTF-8"},
      {"\"\xc0\xaf\"", Expect::Decode, 1, "UTF-8"},
      {"\"\xed\xa0\x80\"", Expect::Decode, 1, "UTF-8"},
      {"[\"\xf0\x9f\x98\"]", Expect::Decode, 2, "UTF-8"},
      {"\xff", Expect::Decode, 0, "UTF-8"},
      // Lone surrogates cannot be held as UTF-8 text.
      {"\"\\ud800\"", Expect::Decode, 7, "surrogate"},
      {"\"\\uDBFFx\"", Expect::Decode, 7, "surrogate"},
      {"\"\\udc00\"", Expect::Decode, 7, "surrogate"},
      {"\"\\ud800\\u0041\"", Expect::Decode, 9, "surrogate"},
      {"1e2147483648", Expect::Decode, 11, "Exponent"},
      // Valid JSON that a Value cannot hold as written.
      {"9223372036854775808", Expect::Unholdable, 0, "9223372036854775808"},
      {"-9223372036854775809", Expect::Unholdable, 0, "64-bit"},
      {"[1, 18446744073709551616]", Expect::Unholdable, 4, "18446744073709551616"},
      {"{\"n\": 123456789012345678901234567890}", Expect::Unholdable, 6, "64-bit"},
      {deep, Expect::Unholdable, 1000, "deeper than 1000"},
  };
  for (const BadInput& c : cases) {
    // Cut to 40 characters because the deep case is 2002 brackets long.
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      Value v = parse_json(c.text);
      ADD_FAILURE() << "parsed as " << v.repr();
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(c.kind, Expect::Decode) << e.what();
      EXPECT_EQ(e.offset(), c.offset) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.msg_part), std::string::npos) << e.what();
      EXPECT_EQ(e.type_name(), "JSONDecodeError");
    } catch (const ValueError& e) {
      EXPECT_EQ(c.kind, Expect::Unholdable) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.msg_part), std::string::npos) << e.what();
      std::string where = "(char " + std::to_string(c.offset) + ")";
      EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
    }
  }
}

TEST(JsonParse, ErrorPositionCountsLinesAndCharacters) {
  try {
    // The é takes two bytes but counts as one character, so x is at byte 20 and character 19. Its
    // line starts at byte 13, which makes it column 8.
    parse_json("{\n  \"\xc3\xa9\": 1,\n  \"b\": x\n}");
    FAIL();
  } catch (const JsonDecodeError& e) {
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.column(), 8u);
    EXPECT_EQ(e.offset(), 20u);  // bytes; the message counts characters, as the host does
    EXPECT_EQ(e.msg(), "Unexpected character 'x'");
    EXPECT_STREQ(e.what(), "Unexpected character 'x': line 3 column 8 (char 19)");
  }
}

// --- writing ---------------------------------------------------------------------------------

TEST(JsonDump, NonFiniteFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  Value v = Value::list({std::nan(""), inf, -inf});
  EXPECT_EQ(dump_json(v), "[NaN, Infinity, -Infinity]");
  for (double d : {std::nan(""), inf, -inf}) {
    EXPECT_THROW(dump_json(Value(d), {.allow_nan = false}), ValueError);
  }
  // Forbidding NaN must not touch large finite numbers.
  EXPECT_EQ(dump_json(Value(1e16), {.allow_nan = false}), "1e+16");
  // The wire form never writes a token a strict reader refuses.
  EXPECT_THROW(dump_json(Value::list({1, inf}), JsonDumpOptions::wire()), ValueError);
  EXPECT_EQ(dump_json(Value::list({1, "é"}), JsonDumpOptions::wire()), "[1,\"é\"]");
}

// A minimal object of a kind JSON has no form for. Its type_name() shows up in the refusal message
// and its str() in the text json_default_str gives.
struct Opaque : Object {
  std::string type_name() const override { return "Opaque"; }
  std::string str() const override { return "opaque!"; }
};

TEST(JsonDump, ValuesJsonCannotHold) {
  // The enum member refers to its type by address, so the type has to outlive the values made from
  // it.
  static const EnumType kColor{"Color"};
  const Value cases[] = {Value(Bytes("x'y")), Value(EnumMember{&kColor, "RED", "red"}),
                         Value(std::make_shared<Opaque>())};
  const char* names[] = {"bytes", "Color", "Opaque"};
  // Runs parallel to `cases` and `names` and must keep their order. The bytes form is b"x'y" in
  // double quotes because the content holds a single one, and JSON then escapes those quotes.
  const char* as_str[] = {R"("b\"x'y\"")", R"("Color.RED")", R"("opaque!")"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(names[i]);
    Value doc = Value::map({{"k", cases[i]}});
    try {
      dump_json(doc);
      ADD_FAILURE();
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Object of type ") + names[i] + " is not JSON serializable");
    }
    EXPECT_EQ(dump_json(doc, {.default_fn = json_default_str}), std::string(R"({"k": )") + as_str[i] + "}");
  }
}

TEST(JsonDump, DefaultResultIsWrittenAsJson) {
  // Returns a list holding a number and a map, so the writer must go on into the result as it
  // would for any value.
  auto to_list = [](const Value& v) {
    return Value::list({Value(v.as_bytes().size()), Value::map({{"nested", "ok"}})});
  };
  Value doc = Value::list({Value(Bytes("abc"))});
  // Indentation continues from the place of the replaced value: the inner list sits one level in
  // and its items two.
  EXPECT_EQ(dump_json(doc, {.indent = 1, .default_fn = to_list}),
            "[\n [\n  3,\n  {\n   \"nested\": \"ok\"\n  }\n ]\n]");
  // A default that never yields something writable stops instead of recursing forever.
  auto same = [](const Value& v) { return v; };
  EXPECT_THROW(dump_json(doc, {.default_fn = same}), ValueError);
}

TEST(JsonDump, RefusesCyclesAndRunawayDepth) {
  Value list = Value::list({1});
  // The pushed Value refers to the same list, so the list now contains itself.
  list.as_list().push_back(list);
  EXPECT_THROW(dump_json(list), ValueError);
  list.as_list().pop_back();  // break the cycle so the list can be freed

  Value map = Value::map({});
  // Here the cycle passes through a second container, map to list to map, so comparing a container
  // with its direct parent would not find it.
  map.as_map().set("self", Value::list({map}));
  EXPECT_THROW(dump_json(map), ValueError);
  map.as_map().clear();

  // The same list twice side by side is not a cycle.
  Value shared = Value::list({1});
  EXPECT_EQ(dump_json(Value::list({shared, shared})), "[[1], [1]]");

  Value deep = Value::list({});
  // One empty list wrapped 999 times gives exactly 1000 levels, the deepest accepted; the wrap in
  // the last check makes 1001.
  for (int i = 1; i < 1000; ++i) deep = Value::list({deep});
  EXPECT_NO_THROW(dump_json(deep));
  EXPECT_THROW(dump_json(Value::list({deep})), ValueError);
}

TEST(JsonDump, InvalidUtf8TextIsRefused) {
  // In order: a byte that UTF-8 never uses, a sequence cut short, an encoded surrogate, an
  // overlong zero, and a code point above U+10FFFF.
  const char* bad[] = {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    for (bool ascii : {true, false}) {
      EXPECT_THROW(dump_json(Value(text), {.ensure_ascii = ascii}), ValueError);
      // Keys must be checked as well as values.
      EXPECT_THROW(dump_json(Value::map({{text, 1}}), {.ensure_ascii = ascii}), ValueError);
    }
  }
}

TEST(JsonDump, ScalarsAndRoundTripOfBuiltValues) {
  EXPECT_EQ(dump_json(Value(true)), "true");
  EXPECT_EQ(dump_json(Value()), "null");
  // The magnitude of this number does not fit in int64_t, so it cannot be written by negating it
  // first.
  EXPECT_EQ(dump_json(Value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  // The ".0" is kept so that the text reads back as a double, not an integer.
  EXPECT_EQ(dump_json(Value(1.0)), "1.0");

  Value doc = Value::map({{"text", "caf\xc3\xa9 \xf0\x9f\x98\x80\n"},
                          {"floats", Value::list({0.1, -0.0, 5e-324, 1e22})},
                          {"ints", Value::list({std::numeric_limits<int64_t>::max(), -7})},
                          {"nested", Value::map({{"empty", Value::list({})}, {"m", Value::map({})}})}});
  const JsonDumpOptions variants[] = {{},
                                      {.indent = 2},
                                      {.ensure_ascii = false},
                                      {.separators = JsonSeparators::compact()},
                                      {.sort_keys = true}};
  for (const JsonDumpOptions& opts : variants) {
    Value back = parse_json(dump_json(doc, opts));
    // Map equality ignores order, which lets the sorted variant pass as well.
    EXPECT_EQ(back, doc);
    EXPECT_TRUE(std::signbit(back.at("floats").as_list()[1].as_double()));
  }
}

TEST(JsonWriterTest, StreamsTheTextDumpJsonWritesForTheSameValue) {
  // "z" comes before "b" so that sort_keys has something to change.
  const Value tags = Value::list({"a", Value::map({{"z", 1}, {"b", nullptr}}), Value::list({})});
  const struct {
    const char* label;
    JsonDumpOptions options;
  } cases[] = {
      {"default", {}},
      {"wire", JsonDumpOptions::wire()},
      {"indented", {.indent = 2}},
      {"sorted", {.sort_keys = true}},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(c.options, out);
    w.begin_object();
    w.key("id");
    w.integer(7);
    w.key("tags");
    // A finished Value can be written in the middle of a stream and takes its place like any other
    // member.
    w.value(tags);
    w.key("list");
    w.begin_array();
    w.text("x\n\u00e9");
    w.number(0.5);
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.end_object();
    // Objects the caller opens keep the caller's order; maps written as values follow sort_keys.
    Value same = Value::map({{"id", 7},
                             {"tags", tags},
                             {"list", Value::list({"x\n\u00e9", 0.5, true, nullptr, Value::map({})})}});
    std::string expected = dump_json(same, c.options);
    // dump_json would sort the outer keys too, giving id, list, tags, so the expected text is
    // spelled out: the outer order stays as streamed and only the map inside `tags` is sorted.
    if (c.options.sort_keys)
      expected = R"({"id": 7, "tags": ["a", {"b": null, "z": 1}, []], "list": )"
                 R"(["x\n\u00e9", 0.5, true, null, {}]})";
    EXPECT_EQ(out, expected) << c.label;
  }
}

TEST(JsonWriterTest, RefusesWhatDumpJsonRefuses) {
  Value cyclic = Value::map({});
  cyclic.as_map().set("self", cyclic);
  std::string out;
  const JsonDumpOptions defaults;
  JsonWriter w(defaults, out);
  w.begin_array();
  // Opening the array succeeds; the cycle is found when the value is written.
  EXPECT_THROW(w.value(cyclic), ValueError);
  cyclic.as_map().clear();  // break the cycle so the map can be freed
  JsonDumpOptions shallow{.max_depth = 2};
  std::string deep;
  JsonWriter d(shallow, deep);
  d.begin_array();
  d.begin_array();
  // Containers opened by hand count towards max_depth: two arrays use up the limit of 2, so a
  // third container is refused as it opens, whatever its kind.
  EXPECT_THROW(d.begin_object(), ValueError);
}

}  // namespace
}  // namespace ornil::rt
