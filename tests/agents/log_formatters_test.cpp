/*
 * Checks how log records become single lines of JSON or coloured lines in the traditional layout,
 * and which records a filter drops. The tests build a record with a fixed time and then change the
 * fields they care about. The StandardizedLine cases run with colour and without; most go through
 * a helper that formats the record, checks the raw line and parses it, so they compare decoded
 * members instead of text. The later tests look at the raw line, at errors that reach the caller
 * and at the record after formatting.
 */
#include <gtest/gtest.h>

#include <set>

#include "ornil_agents/utils/log_formatters.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils;

// The fixed creation time is 2023-11-14 22:13:20.25 UTC, and the quarter second is exact in a
// double, so expected timestamps can be written out in full. Tests set name, args, exc_info or
// another time on the result.
logging::LogRecord record(int level, rt::Value msg, rt::Map extra = {}) {
  return logging::LogRecord{.name = "ornil_agents.test",
                            .msg = std::move(msg),
                            .args = {},
                            .levelname = logging::level_name(level),
                            .levelno = level,
                            .created = 1'700'000'000.25,
                            .exc_info = nullptr,
                            .extra = std::move(extra)};
}

std::string colored(std::string_view color, std::string_view text) {
  return std::string(color) + std::string(text) + std::string(Style::RESET_ALL);
}

// The inner error is passed as the cause of the outer one, and neither is thrown, so a formatter
// has to build its trace from the exception objects alone.
std::exception_ptr chained_error() {
  return std::make_exception_ptr(rt::RuntimeError("outer", std::make_exception_ptr(rt::ValueError("inner"))));
}

TEST(LogConstants, LengthsAddUpToTheCap) {
  // A level colour such as "\x1b[32m" is five characters: the escape, the bracket, two digits and
  // the m.
  EXPECT_EQ(MAX_LOG_COLORS_LENGTH, 5u);
  EXPECT_EQ(MAX_MESSAGE_LENGTH, 499'976u);
  // The grey is reset before the message, because the message brings its own colour.
  EXPECT_EQ(DEFAULT_LOG_FORMAT,
            "\x1b[90m[%(asctime)s.%(msecs)03d %(name)s %(levelname)s]\x1b[0m %(message)s");
  struct Case {
    int level;
    std::string_view color;
  };
  // 25 and 0 match none of the five named levels and fall back to white; 25 is not rounded down to
  // the green of 20.
  const Case cases[] = {{10, Style::RESET_ALL}, {20, Fore::GREEN}, {30, Fore::YELLOW}, {40, Fore::RED},
                        {50, Fore::MAGENTA},    {25, Fore::WHITE}, {0, Fore::WHITE}};
  for (const auto& c : cases) EXPECT_EQ(log_color(c.level), c.color) << c.level;
}

// A coloured line as JSON: its raw colour codes written as escapes.
std::string with_codes_escaped(const std::string& line) {
  // JSON allows no raw control character inside a string, so a coloured line would not parse as it
  // stands. A plain line passes through unchanged.
  std::string json;
  for (char c : line) json += c == '\x1b' ? std::string("\\u001b") : std::string(1, c);
  return json;
}

// Both modes: every line parses as JSON (a coloured one once its raw codes are escaped); with colour
// the decoded messages carry the codes.
class StandardizedLine : public ::testing::TestWithParam<bool> {
 protected:
  bool color() const { return GetParam(); }
  rt::Value parse(logging::LogRecord r) const {
    std::string line = StandardizedFormatter(color()).format(r);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    if (!color()) {
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << "plain: no escape character";
    }
    return rt::parse_json(with_codes_escaped(line));
  }
  // The expected message in the current mode: "hello" at INFO is "\x1b[32mhello\x1b[0m" with
  // colour and just "hello" without.
  std::string message(std::string_view text, int level) const {
    return color() ? colored(log_color(level), text) : std::string(text);
  }
};

TEST_P(StandardizedLine, InfoLineHoldsMembersInOrder) {
  auto v = parse(record(logging::INFO, "hello", rt::Map{{"user", "ü"}, {"count", 2}}));
  // The keys are compared as a list, so order counts too: the three fixed members first, then the
  // extras in the order they were given.
  EXPECT_EQ(v.as_map().keys(), (std::vector<std::string>{"level", "timestamp", "message", "user", "count"}));
  EXPECT_EQ(v.at("level"), rt::Value("INFO"));
  EXPECT_EQ(v.at("timestamp"), rt::Value("2023-11-14T22:13:20.250000+00:00"));
  EXPECT_EQ(v.at("message"), rt::Value(message("hello", logging::INFO)));
  EXPECT_EQ(v.at("user"), rt::Value("ü"));
}

TEST_P(StandardizedLine, ColoursFollowTheLevel) {
  for (int level : {logging::DEBUG, 25, logging::WARNING, logging::CRITICAL})
    EXPECT_EQ(parse(record(level, "m")).at("message"), rt::Value(message("m", level))) << level;
}

TEST_P(StandardizedLine, TimestampWithoutFractionWhenMicrosecondsAreZero) {
  auto r = record(logging::INFO, "m");
  // With a whole second the fraction is left out altogether, not written as ".000000", so
  // timestamps differ in length from record to record.
  r.created = 1'700'000'000.0;
  EXPECT_EQ(parse(r).at("timestamp"), rt::Value("2023-11-14T22:13:20+00:00"));
}

TEST_P(StandardizedLine, ErrorObjectFromTheException) {
  auto r = record(logging::ERROR, "failed");
  r.exc_info = chained_error();
  auto v = parse(r);
  ASSERT_EQ(v.as_map().keys(), (std::vector<std::string>{"level", "timestamp", "message", "error"}));
  const rt::Value& error = v.at("error");
  EXPECT_EQ(error.as_map().keys(), (std::vector<std::string>{"message", "code", "stacktrace"}));
  EXPECT_EQ(error.at("message"), rt::Value(message("outer", logging::ERROR))) << "coloured like the main one";
  EXPECT_EQ(error.at("code"), rt::Value("EXCEPTION"));
  // The message member holds the outer error's text alone; the cause is found in the trace, which
  // names both errors by type.
  const std::string& trace = error.at("stacktrace").as_text();
  EXPECT_NE(trace.find("ValueError: inner"), std::string::npos);
  EXPECT_NE(trace.find("RuntimeError: outer\n"), std::string::npos);
}

TEST_P(StandardizedLine, ErrorMemberRules) {
  // Each row gives the extras, whether an exception is attached, and the exact key order expected.
  // The order also shows where a replaced member lands: an extra named "error" at ERROR level
  // comes right after "message", while at INFO it keeps its place behind "x".
  struct Case {
    const char* label;
    int level;
    rt::Map extra;
    bool exception;
    std::vector<std::string> keys;
    rt::Value error;  // null: not checked
  };
  const rt::Value own_error = rt::Value(rt::Map{{"kind", "quota"}, {"n", 1}});
  const Case cases[] = {
      {"a warning shows no exception", logging::WARNING, {}, true, {"level", "timestamp", "message"}, {}},
      {"an error without exception has none",
       logging::ERROR,
       {},
       false,
       {"level", "timestamp", "message"},
       {}},
      {"a mapping error wins over the exception",
       logging::ERROR,
       rt::Map{{"error", own_error}, {"x", 1}},
       true,
       {"level", "timestamp", "message", "error", "x"},
       own_error},
      {"a non-mapping error replaces the exception's",
       logging::ERROR,
       rt::Map{{"error", "plain"}},
       true,
       {"level", "timestamp", "message", "error"},
       rt::Value("plain")},
      {"below ERROR an error field is an ordinary extra",
       logging::INFO,
       rt::Map{{"x", 1}, {"error", "e"}},
       false,
       {"level", "timestamp", "message", "x", "error"},
       rt::Value("e")},
      {"an extra named level replaces the level in place",
       logging::INFO,
       rt::Map{{"level", "custom"}},
       false,
       {"level", "timestamp", "message"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = record(c.level, "m", c.extra);
    if (c.exception) r.exc_info = chained_error();
    auto v = parse(r);
    EXPECT_EQ(v.as_map().keys(), c.keys);
    if (!c.error.is_null()) {
      EXPECT_EQ(v.at("error"), c.error);
    }
  }
  // The last row above compares keys alone, which look the same whether or not the level was
  // replaced, so its value is checked here.
  EXPECT_EQ(parse(record(logging::INFO, "m", rt::Map{{"level", "custom"}})).at("level"), rt::Value("custom"));
}

TEST_P(StandardizedLine, NestedMessageMembersAreColouredTooOthersNot) {
  // Colouring goes by the member's name and type: a "message" text inside a nested map gets the
  // codes, the number 5 stays a number, and a text that merely looks like a message member is left
  // as it is.
  auto v = parse(record(logging::WARNING, "top",
                        rt::Map{{"detail", rt::Map{{"message", "inner \"quoted\""}, {"other", "x"}}},
                                {"list", rt::List{rt::Value(rt::Map{{"message", 5}})}},
                                {"note", "\"message\": \"not a member\""}}));
  EXPECT_EQ(v.at("detail").at("message"), rt::Value(message("inner \"quoted\"", logging::WARNING)));
  EXPECT_EQ(v.at("detail").at("other"), rt::Value("x"));
  EXPECT_EQ(v.at("list").as_list()[0].at("message"), rt::Value(5));
  EXPECT_EQ(v.at("note"), rt::Value("\"message\": \"not a member\""));
}

TEST_P(StandardizedLine, ValuesWithoutJsonFormAreWrittenAsText) {
  auto v = parse(record(logging::INFO, "m", rt::Map{{"raw", rt::Bytes("ab")}}));
  EXPECT_EQ(v.at("raw"), rt::Value("b'ab'"));
}

TEST_P(StandardizedLine, LongMessagesAreCutByCodePoints) {
  struct Case {
    size_t length;
    bool cut;
  };
  // The limit itself must pass whole; one code point more is cut. With "a" and "é" taking turns,
  // 499,976 code points are 749,964 bytes, so a limit counted in bytes would already cut the first
  // case.
  for (const Case c : {Case{MAX_MESSAGE_LENGTH, false}, Case{MAX_MESSAGE_LENGTH + 1, true}}) {
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += (i % 2 ? "é" : "a");  // two-byte code points between
    auto v = parse(record(logging::INFO, text));
    std::string got = v.at("message").as_text();
    // Takes off the colour code in front and the reset behind, so that both modes compare the bare
    // text.
    if (color())
      got = got.substr(Fore::GREEN.size(), got.size() - Fore::GREEN.size() - Style::RESET_ALL.size());
    ASSERT_TRUE(rt::utf8::is_valid(got));
    if (!c.cut) {
      EXPECT_EQ(got, text);
    } else {
      // length() counts code points and size() counts bytes, so this sum holds as long as the
      // truncation mark is plain ASCII.
      EXPECT_EQ(rt::utf8::length(got), MAX_MESSAGE_LENGTH + TRUNCATED_MESSAGE.size());
      EXPECT_EQ(got,
                std::string(rt::utf8::truncate(text, MAX_MESSAGE_LENGTH)) + std::string(TRUNCATED_MESSAGE));
    }
  }
}

TEST_P(StandardizedLine, BytesThatAreNoUtf8InTheMessageOrTheErrorAreWrittenAsReplacementCharacters) {
  // What a peer sent, quoted as it came: the line is still written, U+FFFD for each such byte.
  auto r = record(logging::ERROR, "peer sent caf\xe9");
  // Two bad bytes in a row must give two replacement characters, not one for the pair; both the
  // error's message and its trace are checked for that.
  r.exc_info = std::make_exception_ptr(rt::ValueError("bad \xff\xfe"));
  auto v = parse(r);
  EXPECT_EQ(v.at("message"), rt::Value(message("peer sent caf\xef\xbf\xbd", logging::ERROR)));
  EXPECT_EQ(v.at("error").at("message"), rt::Value(message("bad \xef\xbf\xbd\xef\xbf\xbd", logging::ERROR)));
  EXPECT_NE(v.at("error").at("stacktrace").as_text().find("ValueError: bad \xef\xbf\xbd\xef\xbf\xbd"),
            std::string::npos);
}

// Every break a line reader splits at (Python's splitlines: the C0 ones, NEL, U+2028, U+2029; DEL
// and the other C1 controls beside them): a record carrying them is still one line, and reads back
// as it was.
TEST_P(StandardizedLine, LineBreaksOfEveryKindStayEscapedInOneLine) {
  // The escape character is not in this list, because a coloured line rightly holds it raw and the
  // search below would find it.
  const std::string breaks[] = {"\n",   "\r",   "\x0b",     "\x0c",     "\x1c",         "\x1d",
                                "\x1e", "\x7f", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9"};
  std::string text = "first";
  // After each break comes text that looks like a record of its own. If a break stayed raw, a line
  // reader would take what follows for a separate CRITICAL entry.
  for (const std::string& b : breaks) text += b + "{\"level\": \"CRITICAL\"}";
  auto r = record(logging::WARNING, rt::Value(text), rt::Map{{"peer", text}});
  const std::string line = StandardizedFormatter(color()).format(r);
  for (const std::string& b : breaks) EXPECT_EQ(line.find(b), std::string::npos) << rt::Value(b).repr();
  // The brace after the escape ties it to the text that followed the break, so the character was
  // escaped in its place and not dropped or moved.
  EXPECT_NE(line.find("\\u0085{"), std::string::npos) << line;
  EXPECT_NE(line.find("\\u2028{"), std::string::npos) << line;
  auto v = rt::parse_json(with_codes_escaped(line));
  EXPECT_EQ(v.at("message"), rt::Value(message(text, logging::WARNING)));
  EXPECT_EQ(v.at("peer"), rt::Value(text));
}

// The generator names the two runs "colored" and "plain" in the test output, where gtest would
// otherwise number them.
INSTANTIATE_TEST_SUITE_P(ColorAndPlain, StandardizedLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "colored" : "plain"; });

// A terminal shows the colour; a colour code written as a JSON escape it would print as the text
// "\u001b[31m". A control character of the message itself stays escaped.
TEST(StandardizedFormatter, ColourCodesStandRawForTheTerminalTheTextsControlCharactersEscaped) {
  auto r = record(logging::ERROR, "peer said \x1b]0;owned\x07");
  r.exc_info = std::make_exception_ptr(rt::RuntimeError("refused"));
  const std::string line = StandardizedFormatter(true).format(r);
  EXPECT_NE(line.find("\"message\": \"\x1b[31mpeer said \\u001b]0;owned\\u0007\x1b[0m\""), std::string::npos)
      << line;
  EXPECT_NE(line.find("\"error\": {\"message\": \"\x1b[31mrefused\x1b[0m\""), std::string::npos) << line;
  // The message's own escape is followed by "]", not "[", so it does not match here; a match could
  // come just from a colour code that was escaped.
  EXPECT_EQ(line.find("\\u001b["), std::string::npos) << "no colour code as text: " << line;
}

TEST(StandardizedFormatter, FailuresReachTheCaller) {
  auto self = rt::make_list();
  // The list now contains itself, so writing it out would never end; the formatter has to notice
  // this and throw.
  self.as_list().push_back(self);
  auto circular = record(logging::INFO, "m", rt::Map{{"loop", self}});
  EXPECT_THROW(StandardizedFormatter().format(circular), rt::ValueError);
  // Emptying the list undoes the loop once the check is over.
  self.as_list().clear();
  auto bad_args = record(logging::INFO, "%d");
  bad_args.args = {"x"};
  EXPECT_THROW(StandardizedFormatter().format(bad_args), rt::TypeError);
}

// A formatter that wrote its coloured text or its added members back into the record would pass
// them on to whatever formats that record next.
TEST(StandardizedFormatter, LeavesTheRecordUnchanged) {
  auto r = record(logging::INFO, "m", rt::Map{{"x", 1}});
  StandardizedFormatter().format(r);
  EXPECT_EQ(r.msg, rt::Value("m"));
  EXPECT_EQ(r.extra.keys(), std::vector<std::string>{"x"});
}

// The date is printed in local time, so the zone is set to UTC first, and tzset() makes the C
// library take it up. The setting stays for the rest of the process.
TEST(ColoredFormatter, TraditionalLine) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto r = record(logging::INFO, "hello %s");
  r.args = {"you"};
  ColoredFormatter f(DEFAULT_LOG_FORMAT, std::string(DEFAULT_DATE_FORMAT));
  EXPECT_EQ(f.format(r),
            "\x1b[90m[14/11/2023 22:13:20.250 ornil_agents.test INFO]\x1b[0m \x1b[32mhello you\x1b[0m");
  EXPECT_EQ(f.format(r), f.format(r)) << "formatting again colours once";
  EXPECT_EQ(r.msg, rt::Value("hello %s"));
  r.exc_info = chained_error();
  std::string with_trace = ColoredFormatter("%(message)s", "%H").format(r);
  // The reset comes before the first line break, so the trace that follows is not coloured.
  EXPECT_EQ(with_trace.substr(0, with_trace.find('\n')), colored(Fore::GREEN, "hello you"));
  EXPECT_NE(with_trace.find("\nValueError: inner"), std::string::npos);
}

TEST(GoogleAdkLogFilter, DropsOnlyTheRegistryBurst) {
  struct Case {
    const char* logger;
    const char* msg;
    rt::List args;
    bool kept;
  };
  // Logger name and message are both matched by their beginning, with case counting.
  // "google.adkfoo" is dropped although no dot follows the prefix, and "Now Updating" is kept
  // because the phrase does not come first. The "%d" row would raise a TypeError if the filter
  // filled in the arguments.
  const Case cases[] = {
      {"google.adk", "Updating LLM class for %s", {"gemini"}, false},
      {"google.adk.models.registry", "Updating LLM class for x", {}, false},
      {"google.adkfoo", "Updating LLM class for x", {}, false},
      {"google.adk", "Updating LLM class for %d", {"not a number"}, false},  // raw template tested
      {"google.genai", "Updating LLM class for x", {}, true},
      {"google.adk", "Now Updating LLM class for x", {}, true},
      {"google.adk", "updating llm class for x", {}, true},
      {"Google.adk", "Updating LLM class for x", {}, true},
  };
  GoogleAdkLogFilter f;
  for (const auto& c : cases) {
    auto r = record(logging::INFO, c.msg);
    r.name = c.logger;
    r.args = c.args;
    EXPECT_EQ(f.filter(r), c.kept) << c.logger << " " << c.msg;
  }
}

}  // namespace
