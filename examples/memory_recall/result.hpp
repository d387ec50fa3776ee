// The record of one scenario of the memory-recall demo: the question, the agent's answer and the
// memory it fetched, or the error that stopped the scenario; the judge's verdict and score; and
// whether the scenario counts as a success.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runtime/value/value.hpp"

namespace ornil_agents::examples::memory_recall {

class MemoryTestResult {
 public:
  // The lowest judge score that counts as a success (a score of exactly 0.7 succeeds).
  static constexpr double JUDGE_SUCCESS_THRESHOLD = 0.7;
  // How many characters (code points) of the fetched memory the report shows.
  static constexpr std::size_t MEMORY_DISPLAY_LIMIT = 300;

  // `success` starts true exactly when there is no error (an empty error text counts as one).
  MemoryTestResult(std::string scenario_name, std::string query, std::optional<std::string> response,
                   std::optional<std::string> memory_fetched, std::optional<std::string> error);
  // A scenario the agent answered, and one that failed with `error`.
  static MemoryTestResult answered(std::string scenario_name, std::string query, std::string response,
                                   std::optional<std::string> memory_fetched);
  static MemoryTestResult failed(std::string scenario_name, std::string query, std::string error);

  std::string scenario_name;
  std::string query;
  std::optional<std::string> response;
  std::optional<std::string> memory_fetched;
  std::optional<std::string> error;
  bool success;
  // Any JSON value the judge gave (normally a text and a number), or null.
  ornil::rt::Value judge_verdict;
  ornil::rt::Value judge_score;

  // Settles `success` from the judge's outcome, changing nothing else: false for an error, a
  // missing or empty response, or no verdict; otherwise true exactly when the verdict, lower-cased,
  // is "grounded" or "general_knowledge" and the score, read as a number (a bool as 1 or 0, a text
  // as float() reads it), is at least JUDGE_SUCCESS_THRESHOLD. A verdict that is no text, or a score
  // that reads as no number, gives false; it never raises.
  void set_success_from_judge(const ornil::rt::Value& verdict, const ornil::rt::Value& score);
};

}  // namespace ornil_agents::examples::memory_recall
