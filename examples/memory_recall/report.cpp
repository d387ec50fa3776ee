/*
 * Prints the closing report of a memory-recall run to a stream, from results that were already
 * judged. print_test_summary takes the end time, then writes the header, one block per scenario
 * and the statistics, in that order. The stored success flag alone picks the success or failure
 * block and feeds the count, so it must be final before the report is printed. The small helpers
 * turn absent values, numbers and long memory texts into printable form.
 */
#include "examples/memory_recall/report.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "runtime/text/terminal_text.hpp"
#include "runtime/text/utf8.hpp"

namespace ornil_agents::examples::memory_recall {

namespace rt = ornil::rt;

namespace {

const std::string WIDE_RULE(80, '=');
const std::string SCENARIO_RULE(60, '-');

// The texts of a record are the agent's, the judge's and the memory service's: printed with their
// control characters shown escaped.
std::string text_or_none(const std::optional<std::string>& text) {
  return text ? rt::terminal_text(*text) : "None";
}

// `format` must take exactly one double. Text beyond 63 characters is cut by snprintf, which still
// ends the buffer with a zero byte.
std::string fixed(double value, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

void print_header(const rt::DateTime& start_time, const rt::DateTime& end_time, std::ostream& out) {
  // A duration in double seconds keeps the fraction, so a run of 90.5 seconds prints as "90.50".
  const double seconds = std::chrono::duration<double>(end_time.local - start_time.local).count();
  out << "\n" << WIDE_RULE << "\n";
  out << "🧠 MEMORY RECALL TEST SUMMARY\n";
  out << WIDE_RULE << "\n";
  out << "Tested User ID: demo@quorin\n";
  out << "Expected Data Range: September 17-24, 2025\n";
  out << "Test Duration: " << fixed(seconds, "%.2f") << " seconds\n";
  out << "Started: " << rt::strftime(start_time, TIME_FORMAT) << "\n";
  out << "Completed: " << rt::strftime(end_time, TIME_FORMAT) << "\n";
  out << WIDE_RULE << "\n";
}

// The text is cut before it is escaped, so the limit counts characters of the memory itself and an
// escape is never split; the printed line can therefore be longer than the limit. The dots appear
// only when something was left out: a text of exactly the limit prints whole.
void print_memory_summary(const std::string& memory_fetched, std::ostream& out) {
  const std::size_t limit = MemoryTestResult::MEMORY_DISPLAY_LIMIT;
  out << "Memory: " << rt::terminal_text(rt::utf8::truncate(memory_fetched, limit));
  if (rt::utf8::length(memory_fetched) > limit) out << "...";
  out << "\n";
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// A null verdict means there is no judgement to show, so the line is left out. Both values may be
// any JSON value, hence their text form.
void print_judge_line(const MemoryTestResult& result, std::ostream& out) {
  if (result.judge_verdict.is_null()) return;
  out << "Judge: verdict=" << rt::terminal_line(result.judge_verdict.str())
      << ", score=" << rt::terminal_line(result.judge_score.str()) << "\n";
}

void print_success_result(const MemoryTestResult& result, std::ostream& out) {
  out << "✅ Status: SUCCESS\n";
  out << "Output: " << text_or_none(result.response) << "\n";
  if (has_text(result.memory_fetched)) print_memory_summary(*result.memory_fetched, out);
  print_judge_line(result, out);
}

void print_failure_result(const MemoryTestResult& result, std::ostream& out) {
  out << "❌ Status: FAILED\n";
  // An error explains the failure by itself, so the block ends here without judge, memory or
  // output. With no error text, the failure is put down to the judge.
  if (has_text(result.error)) {
    out << "Error:  " << rt::terminal_text(*result.error) << "\n";
    return;
  }
  out << "Judge flagged as not grounded or low confidence\n";
  if (has_text(result.memory_fetched)) print_memory_summary(*result.memory_fetched, out);
  print_judge_line(result, out);
  out << "Output: " << text_or_none(result.response) << "\n";
}

void print_statistics(const std::vector<MemoryTestResult>& results, std::ostream& out) {
  const std::size_t total = results.size();
  std::size_t successful = 0;
  // This counts a subset of the results, so the unsigned subtraction `total - successful` below
  // cannot wrap around.
  for (const MemoryTestResult& result : results) successful += result.success ? 1 : 0;
  out << "\n" << WIDE_RULE << "\n";
  out << "📊 TEST STATISTICS\n";
  out << WIDE_RULE << "\n";
  out << "Total Scenarios: " << total << "\n";
  out << "Successful: " << successful << "\n";
  out << "Failed: " << total - successful << "\n";
  if (total == 0) {
    // No scenario ran: no rate to give and no verdict to close with.
    out << "Success Rate: n/a\n";
  } else {
    // The casts come before the division, as integers would give 0 for anything short of full
    // success. Five of six gives 83.3.
    const double rate = static_cast<double>(successful) / static_cast<double>(total) * 100;
    out << "Success Rate: " << fixed(rate, "%.1f") << "%\n";
    if (successful == total)
      out << "\n🎉 All memory recall scenarios completed successfully!\n";
    else
      out << "\n⚠️  " << total - successful << " scenario(s) failed. Check details above.\n";
  }
  out << WIDE_RULE << "\n";
}

}  // namespace

void print_test_summary(const std::vector<MemoryTestResult>& results, const rt::DateTime& start_time,
                        std::ostream& out) {
  // The end time is taken before the first line is written, so printing does not add to the
  // duration.
  const rt::DateTime end_time = rt::local_now();
  print_header(start_time, end_time, out);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const MemoryTestResult& result = results[i];
    out << "\n📋 SCENARIO " << i + 1 << ": " << result.scenario_name << "\n";
    out << SCENARIO_RULE << "\n";
    out << "Input:  " << result.query << "\n";
    if (result.success)
      print_success_result(result, out);
    else
      print_failure_result(result, out);
  }
  print_statistics(results, out);
}

}  // namespace ornil_agents::examples::memory_recall
