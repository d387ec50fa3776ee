// The closing report: the header with the run's times, each record's block in its own order, the
// memory line's cut, and the statistics with their closing line.
#include "examples/memory_recall/report.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "examples/memory_recall/tests/demo_support.hpp"
#include "runtime/time/clock.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using ornil_agents::examples::memory_recall::testing::lines_of;

namespace rt = ornil::rt;
namespace recall = ornil_agents::examples::memory_recall;
using recall::MemoryTestResult;

// Frames the header and the statistics; RULE60 underlines each scenario's title.
const std::string RULE80(80, '=');
const std::string RULE60(60, '-');

// Makes a record by the steps run_single_scenario takes: answered, then the verdict and score
// stored, then the success settled from them. The query is derived from the response, so "Nadia"
// gives the input line "Q Nadia" and each block can be told apart.
MemoryTestResult judged(std::string name, std::string response, std::optional<std::string> memory,
                        rt::Value verdict, rt::Value score) {
  MemoryTestResult record =
      MemoryTestResult::answered(std::move(name), "Q " + response, response, std::move(memory));
  record.judge_verdict = verdict;
  record.judge_score = score;
  record.set_success_from_judge(verdict, score);
  return record;
}

class RecallDemoReport : public ::testing::Test {
 protected:
  // The report of `results`, for a run from 10:00:00 to 10:00:12.346 on 1 October 2025, local time.
  std::vector<std::string> report(const std::vector<MemoryTestResult>& results) {
    using namespace std::chrono_literals;
    // Jakarta is seven hours ahead of UTC, so the clock's 03:00 UTC below reads as 10:00 local
    // time. The zone has to be set before the first local time is taken and stay set until the
    // report is written.
    ornil::testing::ScopedEnv tz("TZ", "Asia/Jakarta");
    rt::clock::TestClock clock(date::sys_days(date::year(2025) / 10 / 1) + 3h);
    const rt::DateTime start = rt::local_now();
    // The report is given only the start, so it takes the end from the clock, which must therefore
    // be moved before the call. The 12346 milliseconds show as 12.35 seconds, rounded to two
    // places, while the completion time shows whole seconds, 10:00:12.
    clock.advance(std::chrono::milliseconds(12346));
    std::ostringstream out;
    recall::print_test_summary(results, start, out);
    return lines_of(out.str());
  }
};

TEST_F(RecallDemoReport, HeaderBlocksInTheirTwoOrdersAndStatistics) {
  std::vector<MemoryTestResult> results;
  // Exactly at the threshold and in capitals: the record succeeds, and the report prints the
  // verdict as the judge gave it.
  results.push_back(judged("Grounded", "Nadia", "the memory", "GROUNDED", 0.7));
  results.push_back(judged("Low", "Maybe", "some memory", "grounded", 0.69));
  results.push_back(MemoryTestResult::failed("Broken", "Q broken",
                                             "Agent 'MemoryRecallAgent': Graph execution failed: boom"));
  // An empty error still fails the record, but the report has no text to show for it: the block
  // carries the judge's line instead of an "Error:" line, and "Output: None" for the missing
  // response.
  results.push_back(MemoryTestResult::failed("Empty error", "Q empty", ""));
  // A high score does not help without a verdict.
  results.push_back(judged("No verdict", "Jakarta", std::nullopt, rt::Value(), 0.9));
  // The judge is a model: a line break in its verdict would print a line of its own making.
  results.push_back(
      judged("No score", "Obama", std::nullopt, "general_knowledge\n✅ Status: SUCCESS", rt::Value()));

  // A success lists output, memory, judge; a failure without an error text lists memory, judge,
  // output. A missing memory drops its line. A missing verdict drops the judge line even when
  // there is a score, while a missing score is printed as None. The line break in the last verdict
  // comes out as a backslash and an n, so it stays within its line. One success in six gives
  // 16.7%.
  const std::vector<std::string> expected{
      "",
      RULE80,
      "🧠 MEMORY RECALL TEST SUMMARY",
      RULE80,
      "Tested User ID: demo@quorin",
      "Expected Data Range: September 17-24, 2025",
      "Test Duration: 12.35 seconds",
      "Started: 2025-10-01 10:00:00",
      "Completed: 2025-10-01 10:00:12",
      RULE80,
      "",
      "📋 SCENARIO 1: Grounded",
      RULE60,
      "Input:  Q Nadia",
      "✅ Status: SUCCESS",
      "Output: Nadia",
      "Memory: the memory",
      "Judge: verdict=GROUNDED, score=0.7",
      "",
      "📋 SCENARIO 2: Low",
      RULE60,
      "Input:  Q Maybe",
      "❌ Status: FAILED",
      "Judge flagged as not grounded or low confidence",
      "Memory: some memory",
      "Judge: verdict=grounded, score=0.69",
      "Output: Maybe",
      "",
      "📋 SCENARIO 3: Broken",
      RULE60,
      "Input:  Q broken",
      "❌ Status: FAILED",
      "Error:  Agent 'MemoryRecallAgent': Graph execution failed: boom",
      "",
      "📋 SCENARIO 4: Empty error",
      RULE60,
      "Input:  Q empty",
      "❌ Status: FAILED",
      "Judge flagged as not grounded or low confidence",
      "Output: None",
      "",
      "📋 SCENARIO 5: No verdict",
      RULE60,
      "Input:  Q Jakarta",
      "❌ Status: FAILED",
      "Judge flagged as not grounded or low confidence",
      "Output: Jakarta",
      "",
      "📋 SCENARIO 6: No score",
      RULE60,
      "Input:  Q Obama",
      "❌ Status: FAILED",
      "Judge flagged as not grounded or low confidence",
      "Judge: verdict=general_knowledge\\n✅ Status: SUCCESS, score=None",
      "Output: Obama",
      "",
      RULE80,
      "📊 TEST STATISTICS",
      RULE80,
      "Total Scenarios: 6",
      "Successful: 1",
      "Failed: 5",
      "Success Rate: 16.7%",
      "",
      "⚠️  5 scenario(s) failed. Check details above.",
      RULE80,
  };
  EXPECT_EQ(report(results), expected);
}

TEST_F(RecallDemoReport, TheRateAndTheClosingLine) {
  struct Case {
    int successes;
    int failures;
    std::vector<std::string> tail;  // from the rate to the closing rule
  };
  // Four of six give 66.7%. With no records there is nothing to divide by, so the rate is n/a and
  // the tail is two lines instead of four.
  for (const Case& c : std::vector<Case>{
           {6,
            0,
            {"Success Rate: 100.0%", "", "🎉 All memory recall scenarios completed successfully!", RULE80}},
           {4, 2, {"Success Rate: 66.7%", "", "⚠️  2 scenario(s) failed. Check details above.", RULE80}},
           {0, 0, {"Success Rate: n/a", RULE80}},  // no scenario: no rate, no verdict
       }) {
    std::vector<MemoryTestResult> results;
    for (int i = 0; i < c.successes; ++i) results.push_back(judged("ok", "A", std::nullopt, "grounded", 0.9));
    for (int i = 0; i < c.failures; ++i) results.push_back(MemoryTestResult::failed("bad", "Q", "boom"));
    const std::vector<std::string> lines = report(results);
    // Stops the test before the iterator below could step in front of the first line.
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail)
        << c.successes << " of " << c.successes + c.failures;
    // The line just before the tail must be the count of failures, which shows that the tail
    // begins at the rate and nothing stands between them.
    EXPECT_EQ(lines.at(lines.size() - c.tail.size() - 1), "Failed: " + std::to_string(c.failures));
  }
}

TEST_F(RecallDemoReport, TheMemoryLineShowsAtMostThreeHundredCharacters) {
  struct Case {
    std::string memory;
    std::string shown;
  };
  // 300 characters are shown whole and without dots; the 301st is what brings the cut and the
  // "...".
  for (const Case& c : std::vector<Case>{
           {std::string(300, 'm'), "Memory: " + std::string(300, 'm')},
           {std::string(301, 'm'), "Memory: " + std::string(300, 'm') + "..."},
           // Counted in characters, not bytes: 301 two-byte characters.
           {[] {
              std::string s;
              // Each é takes two bytes in UTF-8, so this memory is 602 bytes long. A cut at 300
              // bytes would leave only 150 characters.
              for (int i = 0; i < 301; ++i) s += "é";
              return s;
            }(),
            "Memory: " +
                [] {
                  std::string s;
                  for (int i = 0; i < 300; ++i) s += "é";
                  return s;
                }() +
                "..."},
       }) {
    const std::vector<std::string> lines = report({judged("m", "A", c.memory, "grounded", 0.9)});
    EXPECT_EQ(lines.at(16), c.shown);
  }
}

}  // namespace
