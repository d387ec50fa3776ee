/*
 * Tests loggers, handlers, filters, records and formatters by logging through uniquely named
 * loggers and looking at what a capturing handler kept. Loggers live for the whole process and are
 * looked up by dotted name, so the fixture builds its names from the test's name and a run
 * counter. Tests that read captured records first set a level on their top logger and stop its
 * propagation, which lets the records through and keeps them from the root. The last tests check
 * how an exception and its causes are written as text.
 */
#include <gtest/gtest.h>

#include "runtime/log/logging.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/traceback.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using ornil::testing::CaptureHandler;

// A value that counts how often it is turned into text, to show that merging is lazy.
struct CountingValue : rt::Object {
  // Mutable because str() is const. Only str() counts; repr() leaves the number as it is.
  mutable int renders = 0;
  std::string type_name() const override { return "CountingValue"; }
  std::string repr() const override { return "counted"; }
  std::string str() const override {
    ++renders;
    return "counted";
  }
};

// Refuses each record it is asked about, so a message that still arrives shows that the filter was
// not consulted.
struct DropFilter : logging::Filter {
  bool filter(logging::LogRecord&) override { return false; }
};

class LoggingTest : public ::testing::Test {
 protected:
  // Each run of a test gets loggers under its own prefix so that process-wide loggers do not meet,
  // not even those of an earlier run of the same test in this process (--gtest_repeat).
  static inline int runs = 0;
  // Built when the fixture is constructed, once per test run. If HierarchyByDottedNames runs
  // first, its prefix is "logtest.HierarchyByDottedNames.1", and a repeat gets a higher number.
  std::string prefix = std::string("logtest.") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                       std::to_string(++runs);
  // An empty suffix gives the prefix logger itself, the common ancestor of the others a test
  // makes. The reference is to the process-wide logger, so levels and handlers set on it outlive
  // the test.
  logging::Logger& logger(const std::string& suffix = "") {
    return logging::get_logger(suffix.empty() ? prefix : prefix + "." + suffix);
  }
  // The handler is shared between the logger and the test, which can then read its messages or
  // give it a level or filter of its own.
  std::shared_ptr<CaptureHandler> attach(logging::Logger& l) {
    auto h = std::make_shared<CaptureHandler>();
    l.add_handler(h);
    return h;
  }
};

TEST_F(LoggingTest, HierarchyByDottedNames) {
  auto& child = logger("a.b");  // made before its parent exists
  EXPECT_EQ(child.parent(), &logging::root_logger());
  auto& parent = logger("a");
  EXPECT_EQ(child.parent(), &parent) << "a logger made later between a child and its ancestor adopts it";
  EXPECT_EQ(&logger("a.b"), &child);
  EXPECT_EQ(&logging::get_logger(""), &logging::root_logger());
  EXPECT_EQ(logging::root_logger().name(), "root");
  // Creating it puts it above "a", which had no ancestor nearer than the root until now.
  auto& prefix_logger = logger();  // made last, between "a" and the root
  EXPECT_EQ(parent.parent(), &prefix_logger);
}

TEST_F(LoggingTest, EffectiveLevelComesFromNearestAncestorWithOne) {
  auto& top = logger();
  auto& mid = logger("mid");
  auto& leaf = logger("mid.leaf");
  top.set_level(logging::ERROR);
  EXPECT_EQ(leaf.effective_level(), logging::ERROR);
  mid.set_level(logging::DEBUG);
  EXPECT_EQ(leaf.effective_level(), logging::DEBUG);
  EXPECT_TRUE(leaf.is_enabled_for(logging::DEBUG));
  // NOTSET takes the level of "mid" away again, so the leaf falls back to ERROR from the top, and
  // WARNING lies below that.
  mid.set_level(logging::NOTSET);
  EXPECT_FALSE(leaf.is_enabled_for(logging::WARNING));
}

TEST_F(LoggingTest, RecordsPropagateToAncestorHandlersUntilPropagationStops) {
  auto& top = logger();
  auto& mid = logger("mid");
  auto& leaf = logger("mid.leaf");
  top.set_level(logging::DEBUG);
  top.set_propagate(false);  // keep the root's handlers out of it
  auto at_top = attach(top);
  auto at_mid = attach(mid);
  leaf.info("one");
  EXPECT_EQ(at_top->messages(), std::vector<std::string>{"one"});
  EXPECT_EQ(at_mid->messages(), std::vector<std::string>{"one"});
  // The logger that stops propagation still gives the record to its own handlers; only those
  // further up are cut off. So "two" is the second message at mid, while the top stays at one.
  mid.set_propagate(false);
  leaf.info("two");
  EXPECT_EQ(at_top->messages().size(), 1u);
  EXPECT_EQ(at_mid->messages().size(), 2u);
}

TEST_F(LoggingTest, LoggerFiltersSeeOwnRecordsHandlerFiltersSeeAll) {
  auto& top = logger();
  auto& leaf = logger("leaf");
  top.set_level(logging::DEBUG);
  top.set_propagate(false);
  auto handler = attach(top);
  // Both messages below go to the same handler, but only "from top" is logged on the logger that
  // has this filter, so only that one is dropped.
  top.add_filter(std::make_shared<DropFilter>());
  leaf.info("from leaf");
  top.info("from top");
  EXPECT_EQ(handler->messages(), std::vector<std::string>{"from leaf"});
  // On the handler the filter meets the leaf's record as well, so "again" is dropped and the count
  // stays at 1.
  handler->add_filter(std::make_shared<DropFilter>());
  leaf.info("again");
  EXPECT_EQ(handler->messages().size(), 1u);
}

TEST_F(LoggingTest, NamedFilterKeepsItsLoggerAndDescendants) {
  // The name is matched by whole dotted parts: ".a.b" is kept as a descendant, while ".ab" is
  // dropped although it begins with the same characters.
  logging::Filter f(prefix + ".a");
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {prefix + ".a", true}, {prefix + ".a.b", true}, {prefix + ".ab", false}, {prefix, false}};
  for (const auto& c : cases) {
    logging::LogRecord r{.name = c.name};
    EXPECT_EQ(f.filter(r), c.kept) << c.name;
  }
}

TEST_F(LoggingTest, HandlerLevelIsCheckedPerHandler) {
  auto& top = logger();
  top.set_level(logging::DEBUG);
  top.set_propagate(false);
  auto all = attach(top);
  auto errors = attach(top);
  errors->set_level(logging::ERROR);
  top.warning("w");
  top.error("e");
  EXPECT_EQ(all->messages().size(), 2u);
  EXPECT_EQ(errors->messages(), std::vector<std::string>{"e"});
}

TEST_F(LoggingTest, ArgumentsAreMergedOnlyWhenFormatted) {
  auto& top = logger();
  top.set_level(logging::INFO);
  top.set_propagate(false);
  auto handler = attach(top);
  auto counted = std::make_shared<CountingValue>();
  top.debug("value %s", rt::Value(counted));
  EXPECT_EQ(counted->renders, 0) << "a disabled level builds no message";
  top.info("value %s and %d", rt::Value(counted), 7);
  EXPECT_EQ(counted->renders, 1) << "merged once, when the one handler formats the record";
  // Ends the test if nothing was captured, before records()[0] is read.
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_EQ(handler->records()[0].msg, rt::Value("value %s and %d")) << "the record keeps the template";
  EXPECT_EQ(handler->records()[0].get_message(), "value counted and 7");
}

TEST_F(LoggingTest, GetMessageFollowsPercentFormatting) {
  struct Case {
    const char* label;
    rt::Value msg;
    rt::List args;
    std::string expected;
  };
  // Percent formatting takes place only when there are arguments, which is why the lone % in "100%
  // sure" is no error. A single mapping as the one argument serves the %(name)s form.
  const Case cases[] = {
      {"no arguments leaves % alone", "100% sure", {}, "100% sure"},
      {"positional", "%s has %d", {"x", 3}, "x has 3"},
      {"one mapping fills names", "%(who)s", {rt::Value(rt::Map{{"who", "me"}})}, "me"},
      {"a non-text template is its text form", rt::Value(42), {}, "42"},
  };
  for (const auto& c : cases) {
    logging::LogRecord r{.msg = c.msg, .args = c.args};
    EXPECT_EQ(r.get_message(), c.expected) << c.label;
  }
  // A record with a template and argument that do not fit can be built; the TypeError comes only
  // when the message is asked for.
  logging::LogRecord bad{.msg = "%d", .args = {"text"}};
  EXPECT_THROW(bad.get_message(), rt::TypeError);
}

TEST_F(LoggingTest, ExtraFieldsKeepTheirOrderAndMayNotShadowAttributes) {
  auto& top = logger();
  top.set_level(logging::INFO);
  top.set_propagate(false);
  auto handler = attach(top);
  top.log(logging::INFO, "m", {}, {.extra = rt::Map{{"zeta", 1}, {"alpha", 2}}, .exc_info = nullptr});
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_EQ(handler->records()[0].extra.keys(), (std::vector<std::string>{"zeta", "alpha"}));
  // A clashing key fails in the log() call itself and reaches the caller, unlike an error while a
  // handler formats the record.
  for (const char* key : {"name", "message", "asctime", "levelno"}) {
    EXPECT_THROW(top.log(logging::INFO, "m", {}, {.extra = rt::Map{{key, 1}}, .exc_info = nullptr}),
                 rt::KeyError)
        << key;
  }
}

TEST_F(LoggingTest, ExceptionCarriesTheErrorBeingHandled) {
  auto& top = logger();
  top.set_level(logging::INFO);
  top.set_propagate(false);
  auto handler = attach(top);
  // With no exception in flight the message is still logged, and its exc_info is empty.
  top.exception("outside a handler");
  try {
    throw rt::ValueError("bad");
  } catch (...) {
    // The error is not passed in: exception() takes the one being handled, so the call has to
    // stand inside the catch block.
    top.exception("inside");
  }
  auto records = handler->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].exc_info);
  EXPECT_EQ(records[1].levelno, logging::ERROR);
  EXPECT_EQ(rt::error_text(records[1].exc_info), "bad");
}

TEST_F(LoggingTest, RecordTimeComesFromTheClock) {
  // The clock is not handed to the logger; it is enough that it exists while the record is made.
  // 1'700'000'000'123 ms become 1'700'000'000.123 seconds in created, of which msecs() gives the
  // 123.
  rt::clock::TestClock clock(rt::clock::WallTime(std::chrono::milliseconds(1'700'000'000'123)));
  auto& top = logger();
  top.set_level(logging::INFO);
  top.set_propagate(false);
  auto handler = attach(top);
  top.info("t");
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_DOUBLE_EQ(handler->records()[0].created, 1'700'000'000.123);
  EXPECT_EQ(handler->records()[0].msecs(), 123);
}

TEST_F(LoggingTest, FormatterFillsPlaceholdersAndAppendsTheTraceback) {
  logging::Formatter f("%(levelname)s %(name)s %(message)s %(user)s");
  logging::LogRecord r{.name = "n",
                       .msg = "hi %s",
                       .args = {"you"},
                       .levelname = "INFO",
                       .levelno = 20,
                       .created = 0,
                       .exc_info = nullptr,
                       .extra = rt::Map{{"user", "u"}}};
  EXPECT_EQ(f.format(r), "INFO n hi you u");
  r.exc_info = std::make_exception_ptr(rt::ValueError("boom"));
  // The error text starts on a line of its own and has no newline after it, whereas
  // format_exception() ends its text with one.
  EXPECT_EQ(f.format(r), "INFO n hi you u\nValueError: boom");
  logging::Formatter missing("%(lineno)d");
  EXPECT_THROW(missing.format(r), rt::KeyError);
}

TEST_F(LoggingTest, FormatTimeUsesTheDateFormatOrTheDefaultWithMilliseconds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // One day and a quarter of a second after the epoch, hence 2 January and ",250". The time zone
  // is set to UTC above because local time would otherwise move the date or hour.
  logging::LogRecord r{.created = 86400.25};
  EXPECT_EQ(logging::Formatter(std::nullopt).format_time(r), "1970-01-02 00:00:00,250");
  // A date format given by the caller is used as it stands, with no milliseconds added.
  EXPECT_EQ(logging::Formatter(std::nullopt, "%d/%m/%Y").format_time(r), "02/01/1970");
}

TEST_F(LoggingTest, AFailingFormatterDropsTheRecordWithoutReachingTheCaller) {
  auto& top = logger();
  top.set_level(logging::INFO);
  top.set_propagate(false);
  auto handler = attach(top);
  // "%d" cannot take a text, so merging fails inside the handler; info() returns normally and the
  // record is not kept.
  top.info("%d", "not a number");
  EXPECT_TRUE(handler->records().empty());
}

TEST(Traceback, ChainsCausesOldestFirst) {
  auto inner = std::make_exception_ptr(rt::ValueError("bad port"));
  auto outer = std::make_exception_ptr(rt::RuntimeError("could not connect", inner));
  EXPECT_EQ(rt::format_exception(outer),
            "ValueError: bad port\n\nThe above exception was the direct cause of the following exception:\n\n"
            "RuntimeError: could not connect\n");
  // An empty message leaves out the colon too, and a KeyError shows its key in quotes.
  EXPECT_EQ(rt::format_exception(std::make_exception_ptr(rt::ValueError(""))), "ValueError\n");
  EXPECT_EQ(rt::format_exception(std::make_exception_ptr(rt::KeyError("k"))), "KeyError: 'k'\n");
}

TEST(Traceback, NestedExceptionsCountAsCauses) {
  std::exception_ptr error;
  try {
    try {
      throw rt::TypeError("inner");
    } catch (...) {
      // Stores the TypeError being handled inside the new exception. No cause is passed to
      // RuntimeError, so the formatter has to find it through the standard nesting.
      std::throw_with_nested(rt::RuntimeError("outer"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  std::string text = rt::format_exception(error);
  // Position 0 means that the inner error opens the text, ahead of the one that wraps it.
  EXPECT_EQ(text.find("TypeError: inner"), 0u) << text;
  EXPECT_NE(text.find("RuntimeError: outer\n"), std::string::npos) << text;
}

}  // namespace
