/*
 * Holds the outcome of one scenario and decides whether it counts as a success. The two factories
 * build either an answered result, which starts as a success, or a failed one, which does not.
 * set_success_from_judge then overwrites that first value from the judge's verdict and score, so
 * an answered result that is never judged stays a success.
 */
#include "examples/memory_recall/result.hpp"

#include "runtime/text/unicode.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::examples::memory_recall {

namespace rt = ornil::rt;

namespace {

// The score as float() reads it, or none.
std::optional<double> score_number(const rt::Value& score) {
  if (score.is_number()) return score.as_double();  // ints, floats and bools
  // A score sent as text counts too: "0.9" reads as 0.9.
  if (score.is_text()) return rt::float_from_text(score.as_text());
  return std::nullopt;
}

}  // namespace

// The parameters hide the members of the same names and have been moved from, so `this->error`
// reads the member. Members are initialised in the order the class declares them, so `error` must
// be declared before `success`.
MemoryTestResult::MemoryTestResult(std::string scenario_name, std::string query,
                                   std::optional<std::string> response,
                                   std::optional<std::string> memory_fetched,
                                   std::optional<std::string> error)
    : scenario_name(std::move(scenario_name)),
      query(std::move(query)),
      response(std::move(response)),
      memory_fetched(std::move(memory_fetched)),
      error(std::move(error)),
      success(!this->error.has_value()) {}

MemoryTestResult MemoryTestResult::answered(std::string scenario_name, std::string query,
                                            std::string response, std::optional<std::string> memory_fetched) {
  return MemoryTestResult(std::move(scenario_name), std::move(query), std::move(response),
                          std::move(memory_fetched), std::nullopt);
}

MemoryTestResult MemoryTestResult::failed(std::string scenario_name, std::string query, std::string error) {
  return MemoryTestResult(std::move(scenario_name), std::move(query), std::nullopt, std::nullopt,
                          std::move(error));
}

void MemoryTestResult::set_success_from_judge(const rt::Value& verdict, const rt::Value& score) {
  if ((error && !error->empty()) || !response || response->empty() || verdict.is_null()) {
    success = false;
    return;
  }
  if (!verdict.is_text()) {
    success = false;
    return;
  }
  // Case is ignored but the whole text must match, so "Grounded" passes and "well grounded" does
  // not.
  const std::string lowered = rt::unicode::to_lower(verdict.as_text());
  if (lowered != "grounded" && lowered != "general_knowledge") {
    success = false;
    return;
  }
  const std::optional<double> number = score_number(score);
  // A score that cannot be read as a number fails, as does NaN, since its comparison is false. A
  // score equal to the threshold passes.
  success = number && *number >= JUDGE_SUCCESS_THRESHOLD;
}

}  // namespace ornil_agents::examples::memory_recall
