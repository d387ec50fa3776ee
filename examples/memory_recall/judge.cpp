/*
 * Puts a question, an answer and any fetched memory to a judge agent and turns its free-form reply
 * into a verdict and a score. evaluate_with_judge drives the exchange: judge_prompt joins the
 * fixed text pieces with the inputs, the agent runs on the result, and read_judge_reply interprets
 * the output. A reply that is not a JSON object still gives an outcome through a keyword search,
 * so only a failed run or a null output ends in an error.
 */
#include "examples/memory_recall/judge.hpp"

#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::memory_recall {

namespace rt = ornil::rt;

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header, included above, is what lets other files link to this one.
const std::string_view JUDGE_INSTRUCTION =
    "You are an impartial evaluator (no tools, no memory). Given a user's query and an assistant's answer, "
    "decide "
    "if the answer is grounded in fetched personal memory, is general knowledge, or is hallucination. Output "
    "STRICT "
    "JSON with keys: verdict ('grounded'|'hallucination'|'general_knowledge'), score (0..1), reason (short "
    "string). "
    "- 'grounded' means the answer most likely came from specific recalled personal memory items. - "
    "'general_knowledge' means the answer is accurate general knowledge that doesn't require personal "
    "memory. - "
    "'hallucination' means the answer is incorrect, guesses, or contradicts known facts. Consider "
    "concreteness, "
    "specificity (dates, names), and whether the query requires personal memory to answer.";

namespace {

// The pieces carry their own line breaks, so judge_prompt only has to append them in order.
constexpr std::string_view PROMPT_OPENING =
    "Evaluate the following assistant answer for whether it is grounded in the fetched personal memory, is "
    "general knowledge, or is hallucination.\n\nUser Query:\n";
constexpr std::string_view PROMPT_ANSWER = "\n\nAssistant Answer:\n";
constexpr std::string_view PROMPT_MEMORY = "\n\nActual Memory Retrieved from Tool:\n";
constexpr std::string_view PROMPT_TASK =
    "\nYour task is to determine if the assistant's answer is directly supported by the retrieved memory "
    "data, is "
    "accurate general knowledge, or is incorrect/hallucinated. Consider: Does the answer contain specific "
    "details "
    "that match the memory? Are the facts, dates, names consistent with what was actually retrieved? If no "
    "memory "
    "was retrieved and the query is general knowledge, classify as 'general_knowledge' if the answer is "
    "correct.\n\nRespond ONLY with JSON: {\"verdict\": \"grounded|hallucination|general_knowledge\", "
    "\"score\": "
    "<0..1>}";

constexpr double FALLBACK_SCORE = 0.5;

}  // namespace

std::string judge_prompt(std::string_view query, std::string_view response,
                         const std::optional<std::string>& memory_fetched) {
  std::string prompt;
  prompt.append(PROMPT_OPENING).append(query).append(PROMPT_ANSWER).append(response);
  // The added line break and the one that opens PROMPT_TASK together leave a blank line after the
  // memory.
  if (memory_fetched && !memory_fetched->empty())
    prompt.append(PROMPT_MEMORY).append(*memory_fetched).append("\n");
  prompt.append(PROMPT_TASK);
  return prompt;
}

JudgeOutcome read_judge_reply(std::string_view reply) {
  try {
    const rt::Value document = rt::parse_json(reply);
    // Valid JSON of another kind, such as a list or a bare string, throws nothing and falls
    // through to the keyword search as well.
    if (document.is_map()) return {document.get("verdict"), document.get("score")};
  } catch (const rt::ValueError&) {
    // not one JSON document: the keyword fallback below
  }
  const std::string lowered = rt::unicode::to_lower(reply);
  const auto holds = [&lowered](std::string_view word) { return lowered.find(word) != std::string::npos; };
  std::string verdict = "hallucination";
  // The order decides mixed replies. One that holds both "general_knowledge" and "hallucination"
  // is general knowledge, while "grounded, not a hallucination" stays a hallucination. An object
  // inside a code fence also ends here: a grounded verdict with score 0.9 keeps its verdict but
  // gets 0.5.
  if (holds("general_knowledge"))
    verdict = "general_knowledge";
  else if (holds("grounded") && !holds("hallucination"))
    verdict = "grounded";
  return {rt::Value(std::move(verdict)), rt::Value(FALLBACK_SCORE)};
}

rt::Awaitable<JudgeOutcome> evaluate_with_judge(std::shared_ptr<agent::AgentInterface> judge_agent,
                                                std::string query, std::string response,
                                                std::optional<std::string> memory_fetched) {
  std::string prompt = judge_prompt(query, response, memory_fetched);
  rt::Map no_options;
  const rt::Map result = co_await judge_agent->arun(std::move(prompt), std::move(no_options));
  const rt::Value output = result.get("output");
  // Without this check a null output would reach the fallback in its text form and come out as a
  // verdict the judge never gave.
  if (output.is_null()) throw rt::ValueError("the judge's run gave no output");
  co_return read_judge_reply(output.is_text() ? output.as_text() : output.str());
}

}  // namespace ornil_agents::examples::memory_recall
