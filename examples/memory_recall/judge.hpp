// The judge of the memory-recall demo: an agent without tools or memory that reads the question,
// the answer and the memory the agent fetched, and says whether the answer is grounded in that
// memory, general knowledge, or hallucination.
//
//   JudgeOutcome outcome = co_await evaluate_with_judge(judge, query, answer, memory);
//   record.judge_verdict = outcome.verdict;
//   record.judge_score = outcome.score;
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ornil_agents/agent/interface.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::memory_recall {

// The judge agent's instruction.
extern const std::string_view JUDGE_INSTRUCTION;

// What the judge said. From a JSON object: its "verdict" and "score" members exactly as they came
// (any JSON value; null when absent). Otherwise, the keyword fallback: the verdict
// "general_knowledge" when the reply holds that word, else "grounded" when it holds "grounded" and
// not "hallucination", else "hallucination", each with the score 0.5 (never a success).
struct JudgeOutcome {
  ornil::rt::Value verdict;
  ornil::rt::Value score;
};

// The prompt the judge is given: the question, the answer, the fetched memory whole (its section
// left out when there is none or it is empty), the task and the JSON form to answer in.
std::string judge_prompt(std::string_view query, std::string_view response,
                         const std::optional<std::string>& memory_fetched);

// The judge's reply read: the whole text as one JSON document (white space around it allowed,
// nothing else, so a fenced or embedded object is not one), else the keyword fallback, matched on
// the lower-cased text.
JudgeOutcome read_judge_reply(std::string_view reply);

// Asks the judge with the prompt as the run's only argument and reads its reply (the run's
// "output"; its text form when that is no text). An error of the run propagates unchanged, as does
// a run without output (ValueError).
ornil::rt::Awaitable<JudgeOutcome> evaluate_with_judge(std::shared_ptr<agent::AgentInterface> judge_agent,
                                                       std::string query, std::string response,
                                                       std::optional<std::string> memory_fetched);

}  // namespace ornil_agents::examples::memory_recall
