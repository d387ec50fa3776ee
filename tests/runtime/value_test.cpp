/*
 * Checks the value layer's contract: the insertion-ordered map, the value type that holds nulls,
 * numbers, text, bytes, lists, maps and enum members, and the errors raised around them. Map tests
 * run at a small and a large size because lookup works differently in each, yet results must
 * agree. Value tests pin down sharing against copying, equality, truthiness and exact printed
 * text, mostly through tables of cases walked by one loop. The error tests hand exceptions around
 * as exception_ptr and check their text, type names and how cancellation is told apart. No test
 * depends on another's state.
 */
#include "runtime/value/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "runtime/value/errors.hpp"

using namespace ornil::rt;

TEST(MapTest, KeepsInsertionOrderAcrossOverwriteAndErase) {
  for (int n : {3, 40}) {  // both the scanned and the indexed map
    Map m;
    for (int i = 0; i < n; ++i) m.set("k" + std::to_string(i), i);
    // Overwriting must keep the key's place: k1 stays second, between k0 and k2, though its value
    // was set last.
    m.set("k1", "again");
    EXPECT_EQ(m.keys()[1], "k1");
    EXPECT_EQ(m.at("k1"), Value("again"));
    EXPECT_TRUE(m.erase("k0"));
    // Erasing an absent key is no error; the result just says nothing was removed.
    EXPECT_FALSE(m.erase("k0"));
    EXPECT_EQ(m.keys().front(), "k1");
    EXPECT_EQ(m.keys().back(), "k" + std::to_string(n - 1));
    // With k0 gone, k2 has moved from position 2 to 1, so a lookup that still relied on the old
    // positions would fail here.
    EXPECT_EQ(m.at("k2"), Value(2));
    EXPECT_EQ(m.find("k0"), nullptr);
    EXPECT_THROW(m.at("k0"), KeyError);
  }
}

TEST(MapTest, BuiltFromEntriesAsSetOneByOne) {
  // Each case: the keys in input order; the map built at once must equal set() of each in turn,
  // order and values, and its lookups must find every key (the index of a large map included).
  auto keys_of = [](int n, std::vector<int> repeats) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("k" + std::to_string(i));
    for (int r : repeats) keys.push_back("k" + std::to_string(r));
    return keys;
  };
  const std::vector<std::vector<std::string>> cases = {
      {},
      keys_of(3, {}),
      keys_of(3, {0, 2, 0}),
      keys_of(40, {}),
      keys_of(40, {39, 0, 5}),
      keys_of(10, {1, 2, 3, 4, 5}),  // 15 entries, 10 keys: scanned after all
      {"a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "b"},
  };
  for (const auto& keys : cases) {
    SCOPED_TRACE(keys.size());
    Map expected;
    std::vector<Map::Entry> entries;
    for (size_t i = 0; i < keys.size(); ++i) {
      // The value is the input position, so it shows which duplicate won: for k0 k1 k2 k0 k2 k0
      // the map must hold k0=5, k1=1, k2=4, in the order of first appearance.
      expected.set(keys[i], static_cast<int64_t>(i));
      entries.emplace_back(keys[i], static_cast<int64_t>(i));
    }
    Map built(std::move(entries));
    EXPECT_EQ(built.keys(), expected.keys());
    for (const auto& [key, value] : expected) EXPECT_TRUE(built.at(key).is(value)) << key;
    EXPECT_EQ(built.find("absent"), nullptr);
    built.set("new", 1);  // the map goes on as any other
    EXPECT_EQ(built.keys().back(), "new");
    if (!keys.empty()) {
      // The erased key always stands before "new", and in the middle of the map when the input
      // ended in a repeat (k5 of 40), so the check on "new" covers entries that shift after an
      // erase.
      EXPECT_TRUE(built.erase(keys.back()));
      EXPECT_EQ(built.find(keys.back()), nullptr);
      EXPECT_EQ(built.at("new"), Value(1));
    }
  }
}

TEST(MapTest, UpdateOverwritesInPlaceAndAppendsTheRest) {
  for (int n : {3, 40}) {  // both the scanned and the indexed map
    Map m;
    for (int i = 0; i < n; ++i) m.set("k" + std::to_string(i), i);
    m.update(Map{{"new", "a"}, {"k1", "b"}, {"newer", "c"}});
    // Three entries come in but k1 exists already, so the size grows by two and "new" lands at
    // index n, the first place past the old entries.
    EXPECT_EQ(m.size(), static_cast<size_t>(n + 2));
    EXPECT_EQ(m.keys()[1], "k1");
    EXPECT_EQ(m.at("k1"), Value("b"));
    EXPECT_EQ(m.keys()[n], "new");
    EXPECT_EQ(m.at("newer"), Value("c"));
    const Map before = m;
    m.update(m);  // with itself: nothing changes
    EXPECT_EQ(m.keys(), before.keys());
    EXPECT_EQ(m, before);
  }
}

TEST(MapTest, AbsentIsNotNull) {
  Value v = Value::map({{"present", nullptr}});
  ASSERT_NE(v.find("present"), nullptr);
  EXPECT_TRUE(v.find("present")->is_null());
  EXPECT_EQ(v.find("absent"), nullptr);
  // The default stands in only for a missing key; a key that holds null gives back null, not 7.
  EXPECT_EQ(v.get("absent", 7), Value(7));
  EXPECT_EQ(v.get("present", 7), Value());
}

TEST(ValueTest, ContainersAreSharedUntilCopied) {
  Value a = Value::map({{"inner", Value::list({1, 2})}});
  Value alias = a;
  alias.as_map().set("added", true);
  EXPECT_TRUE(a.contains("added"));

  Value shallow = a.copy();
  shallow.as_map().set("only_copy", 1);
  EXPECT_FALSE(a.contains("only_copy"));
  // A shallow copy has its own outer map but still holds the very same inner list.
  EXPECT_TRUE(shallow.at("inner").is(a.at("inner")));

  Value deep = a.deep_copy();
  // The deep copy owns its inner list, so growing it to three leaves the original at two.
  deep.at("inner").as_list().push_back(3);
  EXPECT_EQ(a.at("inner").as_list().size(), 2u);
  EXPECT_EQ(deep, deep.deep_copy());
}

TEST(ValueTest, GrowingInPlaceNeverChangesAnotherHolder) {
  Value text("ab");
  const Value before = text;
  text.append_text("cd");
  EXPECT_EQ(text, Value("abcd"));
  EXPECT_EQ(before, Value("ab"));  // a text is each value's own
  EXPECT_THROW(Value(1).append_text("x"), TypeError);

  Value list = Value::list({1});
  List& own = list.unshared_list();  // held by `list` alone: the list itself
  own.push_back(2);
  EXPECT_EQ(list, Value::list({1, 2}));
  const Value alias = list;
  // The alias now holds the same list, so the push must go to a fresh copy. Without it the alias
  // would also read 1, 2, 3.
  list.unshared_list().push_back(3);  // shared: copied first
  EXPECT_EQ(list, Value::list({1, 2, 3}));
  EXPECT_EQ(alias, Value::list({1, 2}));
  EXPECT_FALSE(list.is(alias));
}

// Numbers and booleans compare by numeric value, but text never equals bytes, nor an enum member
// its own value's text. Map order is ignored, while list order counts.
TEST(ValueTest, EqualityFollowsHostRules) {
  // The member keeps a pointer to its type, so the type must outlive each value made from it.
  static const EnumType kColor{"Color"};
  EnumMember red{&kColor, "RED", "red"};
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {1, 1.0, true},
      {true, 1, true},
      {false, 0.0, true},
      {"a", Bytes("a"), false},
      {Value(red), "red", false},
      {Value(red), Value(red), true},
      {Value::map({{"a", 1}, {"b", 2}}), Value::map({{"b", 2}, {"a", 1}}), true},
      {Value::list({1, 2}), Value::list({2, 1}), false},
      {Value(), Value(nullptr), true},
      {Value(), 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.repr() << " vs " << c.b.repr();
}

// Zero and empty values are false whatever their kind. Contents are not looked into: a lone space,
// or a list holding just a null, is true.
TEST(ValueTest, TruthinessAndTypeNames) {
  struct Case {
    Value v;
    bool truthy;
    const char* type;
  } cases[] = {
      {Value(), false, "NoneType"},
      {false, false, "bool"},
      {0, false, "int"},
      {0.0, false, "float"},
      {"", false, "str"},
      {Bytes(), false, "bytes"},
      {Value::list({}), false, "list"},
      {Value::map({}), false, "dict"},
      {" ", true, "str"},
      {-1, true, "int"},
      {Value::list({Value()}), true, "list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.truthy(), c.truthy) << c.v.repr();
    EXPECT_EQ(c.v.type_name(), c.type);
  }
}

// Floats use plain digits from 0.0001 up to below 1e16 and an exponent outside that range. Quotes
// are single unless the text holds a single quote and no double one; with both, the single one is
// escaped. Inside a container, items print in their repr form even for str().
TEST(ValueTest, TextForms) {
  static const EnumType kKind{"A2AStreamEventType"};
  struct Case {
    Value v;
    const char* repr;
    const char* str;
  } cases[] = {
      {Value(), "None", "None"},
      {true, "True", "True"},
      {42, "42", "42"},
      {1.0, "1.0", "1.0"},
      {0.1, "0.1", "0.1"},
      {1e-5, "1e-05", "1e-05"},
      {1e16, "1e+16", "1e+16"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {123.456, "123.456", "123.456"},
      {-2.5e-300, "-2.5e-300", "-2.5e-300"},
      {0.0001, "0.0001", "0.0001"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {std::nan(""), "nan", "nan"},
      {"it's", "\"it's\"", "it's"},
      {"say \"hi\" it's", "'say \"hi\" it\\'s'", "say \"hi\" it's"},
      {"a\nb\t\x01\x7f", "'a\\nb\\t\\x01\\x7f'", "a\nb\t\x01\x7f"},
      {"caf\xc3\xa9 \xe2\x80\x8b", "'caf\xc3\xa9 \\u200b'", "caf\xc3\xa9 \xe2\x80\x8b"},
      {Bytes(std::string("a'\0", 3)), "b\"a'\\x00\"", "b\"a'\\x00\""},
      {Value::map({{"k", Value::list({1, "x", Value()})}, {"e", Value::map({})}}),
       "{'k': [1, 'x', None], 'e': {}}", "{'k': [1, 'x', None], 'e': {}}"},
      {Value(EnumMember{&kKind, "TOOL_CALL", "tool_call"}), "<A2AStreamEventType.TOOL_CALL: 'tool_call'>",
       "A2AStreamEventType.TOOL_CALL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.repr(), c.repr);
    EXPECT_EQ(c.v.str(), c.str);
  }
}

TEST(ValueTest, WrongKindAccessRaisesTypeError) {
  Value v = Value::list({});
  EXPECT_THROW(v.as_map(), TypeError);
  EXPECT_THROW(Value("x").as_int(), TypeError);
  // A boolean is accepted where an int is wanted, in line with true being equal to 1.
  EXPECT_EQ(Value(true).as_int(), 1);
  try {
    v.as_text();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "expected str, got list");
  }
}

TEST(ErrorsTest, TextFormsAndCancellation) {
  EXPECT_STREQ(KeyError("missing").what(), "'missing'");
  EXPECT_EQ(KeyError("missing").message(), "missing");
  NotImplementedError nie("not yet");
  // Read through the base class, the name must still be that of the error actually raised.
  const RuntimeError& as_runtime = nie;
  EXPECT_EQ(as_runtime.type_name(), "NotImplementedError");

  auto cause = std::make_exception_ptr(ValueError("inner"));
  RuntimeError outer("outer", cause);
  EXPECT_EQ(error_text(outer.cause()), "inner");

  ValidationError ve("AgentConfig", {{{"name"}, "Field required", "missing"}});
  EXPECT_STREQ(ve.what(), "1 validation error for AgentConfig\nname\n  Field required");
  // A bounded text stops before the first error past the bound, never inside a character.
  const std::vector<FieldError> two{{{"a"}, "Input should be \u00e9", "x"},
                                    {{"b"}, "Input should be \u00e9", "x"}};
  EXPECT_STREQ(
      ValidationError("T", two, 47).what(),
      "2 validation errors for T\na\n  Input should be \n... 2 more not shown (max_error_text 47 bytes)");
  EXPECT_STREQ(ValidationError("T", two, 48).what(),
               "2 validation errors for T\na\n  Input should be \u00e9\n... 1 more not shown (max_error_text "
               "48 bytes)");

  // Rethrows so that the call runs inside a catch block, with the exception as the current one.
  // Ordinary errors yield a true result, while cancellation leaves the lambda as an exception.
  auto swallow = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (...) {
      return current_ordinary_error();
    }
  };
  EXPECT_TRUE(swallow(std::make_exception_ptr(TypeError("t"))));
  // Standard exceptions of any kind are ordinary: a tool out of memory fails as any other would.
  EXPECT_TRUE(swallow(std::make_exception_ptr(std::bad_alloc())));
  EXPECT_TRUE(swallow(std::make_exception_ptr(std::out_of_range("o"))));
  EXPECT_THROW(swallow(std::make_exception_ptr(CancelledError())), CancelledError);
  EXPECT_TRUE(is_cancellation(std::make_exception_ptr(CancelledError())));
}

namespace error_names {
// Sits in a namespace of its own so the test can see that the qualifier is dropped from the
// reported name.
struct DiskFull : std::runtime_error {
  DiskFull() : std::runtime_error("disk full") {}
};
}  // namespace error_names

// A null pointer reads as NoneType, and a thrown int, which has no exception class, falls back to
// Exception.
TEST(ErrorsTest, TypeNamesAreReadableForEveryKindOfException) {
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {nullptr, "NoneType"},
      {std::make_exception_ptr(ValueError("v")), "ValueError"},
      {std::make_exception_ptr(CancelledError()), "CancelledError"},
      {std::make_exception_ptr(std::runtime_error("r")), "runtime_error"},
      {std::make_exception_ptr(std::out_of_range("o")), "out_of_range"},
      {std::make_exception_ptr(error_names::DiskFull()), "DiskFull"},
      {std::make_exception_ptr(42), "Exception"},
  };
  for (const auto& [error, name] : cases) EXPECT_EQ(error_type_name(error), name);
}
