// The time tool: the local wall-clock time in a chosen format (read under a test clock, in UTC),
// and the one reference chunk its hook makes.
#include <chrono>
#include <memory>
#include <string>

#include <date/date.h>
#include <gtest/gtest.h>

#include "examples/tools/time_tool.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/async/run.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace tools = ornil_agents::examples::tools;
using namespace std::chrono_literals;
using ornil_core::Chunk;

// Fixes both things the output depends on, the zone and the instant, so results do not vary with
// the machine or the day. The clock moves only when a test advances it.
class ExampleToolsTime : public ::testing::Test {
 protected:
  ornil::testing::ScopedEnv tz{"TZ", "UTC"};
  // Wednesday 15 May 2024, 17:30:00 UTC.
  rt::clock::TestClock clock{date::sys_days(date::year(2024) / 5 / 15) + 17h + 30min};
  std::shared_ptr<tools::TimeTool> tool = std::make_shared<tools::TimeTool>();
};

TEST_F(ExampleToolsTime, FormatsTheLocalTimeOfEachCall) {
  struct Case {
    const char* format;
    const char* text;
  };
  // Text without codes comes back unchanged, and the two zone codes give nothing because the time
  // carries no zone. Day 136 is 31 + 29 + 31 + 30 + 15 in a leap year. The year began on a Monday,
  // so weeks counted from Monday have reached 20, while those counted from the first Sunday, 7
  // January, have reached 19.
  const Case cases[] = {
      {"%Y", "2024"},
      {"no codes at all", "no codes at all"},
      {"", ""},
      {"%Z", ""},
      {"%z", ""},
      {"%A, %B %d, %Y", "Wednesday, May 15, 2024"},
      {"%Y-%m-%d %H:%M:%S", "2024-05-15 17:30:00"},
      {"%c", "Wed May 15 17:30:00 2024"},
      {"%j %W %U", "136 20 19"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool->_run(c.format), c.text) << c.format;

  EXPECT_EQ(tool->_run(), "05/15/24 17:30:00");
  EXPECT_EQ(rt::run(tool->ainvoke(rt::make_map())), rt::Value("05/15/24 17:30:00"));
  // The same tool object must show the later second, which proves that it reads the clock on each
  // call and not when it is built.
  clock.advance(1s);
  EXPECT_EQ(rt::run(tool->ainvoke(rt::Map{{"datetime_format", "%H:%M:%S"}})), rt::Value("17:30:01"));
  // Nine hours after 17:30:01 is 02:30:01 the next day, so the date has to move on as well.
  clock.advance(9h);
  EXPECT_EQ(tool->_run(), "05/16/24 02:30:01");  // hours from 00 to 23, every part two digits
}

TEST_F(ExampleToolsTime, ReadsTheProcessZone) {
  // Replaces the fixture's zone after the tool was built, so the zone must be read at the call.
  // The instant is unchanged: 17:30 UTC plus nine hours is 02:30 in Tokyo.
  ornil::testing::ScopedEnv tokyo("TZ", "Asia/Tokyo");
  EXPECT_EQ(tool->_run("%H:%M %Z"), "02:30 ");  // a naive reading: no zone name
}

TEST_F(ExampleToolsTime, AFormatPastTheBoundIsAValueErrorAndABadArgumentIsRefused) {
  std::string many;
  // The format has 200,000 characters, and each "%c" would grow to 24, making about 2.4 million
  // characters of output.
  for (int i = 0; i < 100000; ++i) many += "%c";
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"datetime_format", many}})), rt::ValueError);
  // A number is not turned into text. It fails the argument check with a ValidationError, while
  // the overlong format above is a proper string and fails with a ValueError.
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"datetime_format", 3}})), rt::ValidationError);
}

TEST_F(ExampleToolsTime, HookGivesOneChunkOfTheOutputNamedAfterTheInstance) {
  // The odd blanks and the empty text show that the output goes into the chunk untrimmed, and that
  // an empty output still makes one chunk and not an empty list.
  for (const char* output : {"05/15/24 17:30:00", " 17:30 : 00 ", ""}) {
    const rt::Value chunks = tool->_format_agent_reference(output);
    ASSERT_EQ(chunks.as_list().size(), 1u);
    auto chunk = chunks.as_list()[0].object_as<Chunk>();
    EXPECT_EQ(chunk->content, rt::Value(output));
    EXPECT_EQ(chunk->metadata, rt::Value::map({{"tool_name", "time_tool"}}));
  }
  tools::TimeTool clock_tool({.name = "clock"});
  EXPECT_EQ(
      clock_tool._format_agent_reference("x").as_list()[0].object_as<Chunk>()->metadata.get("tool_name"),
      rt::Value("clock"));
  // The hook reads the name when it runs, so a tool renamed after construction labels its chunks
  // with the new name.
  clock_tool.name = "renamed later";
  EXPECT_EQ(
      clock_tool._format_agent_reference("x").as_list()[0].object_as<Chunk>()->metadata.get("tool_name"),
      rt::Value("renamed later"));
}

TEST_F(ExampleToolsTime, TextsTheModelSees) {
  EXPECT_EQ(tool->name, "time_tool");
  EXPECT_TRUE(tool->save_output_history());
  // The leading line break and the indentation are part of the text and are compared exactly, so
  // tidying the whitespace in the tool breaks this test.
  EXPECT_EQ(tool->description,
            "\n    Useful for getting the current time in a specified format or the default format.\n"
            "    Default format: '%m/%d/%y %H:%M:%S' (e.g., '05/15/24 17:30:00')\n    ");
  const rt::Value field = rt::Value(tool->args_schema.json_schema()).at("properties").at("datetime_format");
  // This default is the format behind the "05/15/24 17:30:00" that a call without arguments
  // returns, so the two must change together.
  EXPECT_EQ(field.get("default"), rt::Value("%m/%d/%y %H:%M:%S"));
  EXPECT_EQ(field.get("description"),
            rt::Value("\n"
                      "        Optional datetime format string. Default: '%m/%d/%y %H:%M:%S'\n"
                      "\n"
                      "        Common format codes:\n"
                      "        %Y: Year with century (2024)\n"
                      "        %m: Month as number (01-12)\n"
                      "        %d: Day of month (01-31)\n"
                      "        %A: Full weekday name (Wednesday)\n"
                      "        %a: Short weekday name (Wed)\n"
                      "        %H: Hour (00-23)\n"
                      "        %M: Minute (00-59)\n"
                      "        %S: Second (00-59)\n"
                      "        %Z: Timezone name\n"
                      "        %j: Day of year (001-366)\n"
                      "        %W: Week number (00-53, Monday first)\n"
                      "        %U: Week number (00-53, Sunday first)\n"
                      "        %c: Locale's date and time\n"
                      "        %x: Locale's date\n"
                      "        %X: Locale's time\n"
                      "        "));
}

}  // namespace
