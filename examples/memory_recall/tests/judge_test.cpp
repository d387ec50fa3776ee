// The judge: its prompt, how its reply is read (one JSON document, else the keyword fallback), and
// the success rule a record takes from the outcome; a real judge agent on queued model replies.
#include "examples/memory_recall/judge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "examples/memory_recall/result.hpp"
#include "examples/memory_recall/runner.hpp"
#include "examples/memory_recall/tests/demo_support.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace recall = ornil_agents::examples::memory_recall;
using recall::JudgeOutcome;
using recall::MemoryTestResult;
using recall::testing::ScriptedAgent;

// The expected wording is written out here instead of being taken from the judge's own code, so a
// change to the prompt shows up as a failure. The pieces join into one text whose line breaks are
// only the written \n. The leading one ends the answer's line when there is no memory; after a
// memory, which brings its own line end, it makes a blank line.
const std::string TASK =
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
// Runs up to and including the label of the query, so the tests append the query directly.
const std::string OPENING =
    "Evaluate the following assistant answer for whether it is grounded in the fetched personal memory, is "
    "general knowledge, or is hallucination.\n\nUser Query:\n";

TEST(RecallDemoJudge, ThePromptCarriesTheWholeMemoryOnlyWhenThereIsSome) {
  // Longer than the 300 characters the report shows: that cut is for display, and the judge must
  // see the memory whole.
  const std::string memory = std::string(400, 'm');
  EXPECT_EQ(
      recall::judge_prompt("Q?", "A.", memory),
      OPENING + "Q?\n\nAssistant Answer:\nA.\n\nActual Memory Retrieved from Tool:\n" + memory + "\n" + TASK);
  // A missing memory and an empty one both leave out the memory section, heading included.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_EQ(recall::judge_prompt("Q?", "A.", none), OPENING + "Q?\n\nAssistant Answer:\nA." + TASK);
}

TEST(RecallDemoJudge, AWholeJsonObjectGivesItsMembersAsTheyCameElseTheKeywordFallback) {
  struct Case {
    const char* reply;
    rt::Value verdict;
    rt::Value score;
  };
  // The score of every fallback reading. It lies below the 0.7 threshold, so a reply that had to
  // be guessed from its words cannot make a scenario succeed, even when the word found is
  // "grounded".
  const rt::Value half(0.5);
  // The first six replies are whole JSON objects, so their members come back untouched: capitals
  // stay, 7 is not limited to 1, "0.9" stays a text, and a missing member is null. In the fallback
  // the order of the words decides: general_knowledge wins over hallucination, hallucination wins
  // over grounded, and a reply with none of them is a hallucination. That is why "ungrounded"
  // reads as grounded, and "general knowledge" with a space as a hallucination.
  for (const Case& c : std::vector<Case>{
           {R"({"verdict": "GROUNDED", "score": 0.7, "reason": "dates match"})", "GROUNDED", 0.7},
           {"  \n{\"verdict\": \"grounded\", \"score\": 7}\n", "grounded", 7},
           {R"({"verdict": "grounded", "score": "0.9"})", "grounded", "0.9"},
           {R"({"verdict": "grounded", "score": true})", "grounded", true},
           {R"({"score": 0.9})", rt::Value(), 0.9},
           {R"({"verdict": "general_knowledge"})", "general_knowledge", rt::Value()},
           // Not one JSON object: fenced, in a sentence, another JSON value.
           {"```json\n{\"verdict\": \"grounded\", \"score\": 0.95}\n```", "grounded", half},
           {R"(Here it is: {"verdict": "hallucination", "score": 0.9})", "hallucination", half},
           {R"(["grounded"])", "grounded", half},
           {R"("general_knowledge")", "general_knowledge", half},
           {"0.9", "hallucination", half},
           {"null", "hallucination", half},
           // The fallback's words, as substrings of the lower-cased reply.
           {"It is general_knowledge, not a hallucination.", "general_knowledge", half},
           {"Grounded? No: a hallucination.", "hallucination", half},
           {"The answer is ungrounded.", "grounded", half},
           {"This is general knowledge.", "hallucination", half},
           {"", "hallucination", half},
       }) {
    const JudgeOutcome outcome = recall::read_judge_reply(c.reply);
    EXPECT_EQ(outcome.verdict, c.verdict) << c.reply;
    EXPECT_EQ(outcome.score, c.score) << c.reply;
    EXPECT_EQ(outcome.score.is_double(), c.score.is_double()) << c.reply;  // 7 stays an int
  }
}

TEST(RecallDemoJudge, ASuccessNeedsAnAnswerAGoodVerdictAndAScoreOfAtLeastTheThreshold) {
  struct Case {
    const char* what;
    std::optional<std::string> response;
    std::optional<std::string> error;
    rt::Value verdict;
    rt::Value score;
    bool success;
  };
  // Most rows spoil or vary one condition of an otherwise good record, so a failure points at a
  // single part of the rule. The threshold itself passes and 0.69 does not; there is no upper
  // limit, so 7 passes. For the response, {} is no answer at all, while "" is an answer that is
  // empty; both fail.
  for (const Case& c : std::vector<Case>{
           {"grounded at the threshold", "A", {}, "grounded", 0.7, true},
           {"capitals, lower-cased for the test", "A", {}, "GROUNDED", 0.7, true},
           {"general knowledge", "A", {}, "general_knowledge", 1, true},
           {"just below", "A", {}, "grounded", 0.69, false},
           {"hallucination", "A", {}, "hallucination", 0.99, false},
           {"blanks are not trimmed", "A", {}, " grounded", 0.9, false},
           {"a text score", "A", {}, "grounded", "0.9", true},
           {"a word as score", "A", {}, "grounded", "high", false},
           {"true counts as 1", "A", {}, "grounded", true, true},
           {"false counts as 0", "A", {}, "grounded", false, false},
           {"7 is past 0.7", "A", {}, "grounded", 7, true},
           {"no score", "A", {}, "grounded", rt::Value(), false},
           {"a list as score", "A", {}, "grounded", rt::Value::list({0.9}), false},
           {"no verdict", "A", {}, rt::Value(), 0.9, false},
           {"a verdict that is no text", "A", {}, 1, 0.9, false},
           {"an empty answer", "", {}, "grounded", 0.9, false},
           {"no answer", {}, {}, "grounded", 0.9, false},
           {"an error", "A", "boom", "grounded", 0.9, false},
       }) {
    // Built with the constructor because the two factories cannot make every row: answered takes
    // no error, and failed takes no response, so neither gives a record with both or with none.
    MemoryTestResult record("s", "q", c.response, std::nullopt, c.error);
    record.set_success_from_judge(c.verdict, c.score);
    EXPECT_EQ(record.success, c.success) << c.what;
    // run_single_scenario relies on this split: it stores the verdict and score itself.
    EXPECT_TRUE(record.judge_verdict.is_null()) << "the rule stores nothing";
  }
  // These are the starting values, before a judge is asked.
  EXPECT_TRUE(MemoryTestResult::answered("s", "q", "A", std::nullopt).success);
  EXPECT_FALSE(MemoryTestResult::failed("s", "q", "").success) << "an empty error is an error";
}

// The judge agent of the demo, on the scripted model server: its instruction, the prompt as its
// run's only input, and the reply read whole.
TEST(RecallDemoJudge, TheJudgeAgentIsAskedThePromptAlone) {
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> model;
  // The replies are queued in the order of the two judgements below: first bare JSON, then the
  // same JSON in a code fence.
  model->push(ornil::fakes::ScriptedReply::text(R"({"verdict": "grounded", "score": 0.8})"));
  model->push(ornil::fakes::ScriptedReply::text("```json\n{\"verdict\": \"grounded\", \"score\": 0.8}\n```"));
  // The model address points the choice at the scripted server, so the judge's requests can be
  // read back from it.
  const auto offline = recall::testing::parsed_model_choice({"--model-url", model->base_url()});
  // The memory agent's adapter needs a key to be built; this test never reaches the service.
  ornil::testing::ScopedEnv key("MEM0_API_KEY", "test-key");
  // create_agents builds both agents, but only the judge is kept past this line.
  const std::shared_ptr<ornil_agents::agent::AgentInterface> judge = recall::create_agents(*offline).judge;

  const JudgeOutcome plain = rt::run_blocking(recall::evaluate_with_judge(judge, "Q?", "A.", "M"));
  EXPECT_EQ(plain.verdict, rt::Value("grounded"));
  EXPECT_EQ(plain.score, rt::Value(0.8));
  const JudgeOutcome fenced = rt::run_blocking(recall::evaluate_with_judge(judge, "Q?", "A.", std::nullopt));
  // The fenced reply holds 0.8, but it is not one JSON document, so the fallback's 0.5 takes its
  // place.
  EXPECT_EQ(fenced.score, rt::Value(0.5));

  const auto requests = model->requests();
  // One model call for each judgement: the fenced reply is not asked for again.
  ASSERT_EQ(requests.size(), 2u);
  const rt::List& messages = requests[0].body.get("messages").as_list();
  ASSERT_EQ(messages.size(), 2u);
  // Searched for, not compared whole, so the agent may put other text around the instruction.
  EXPECT_NE(messages[0].get("content").str().find(std::string(recall::JUDGE_INSTRUCTION)), std::string::npos);
  EXPECT_EQ(messages[1].get("content"), rt::Value(recall::judge_prompt("Q?", "A.", "M")));
  EXPECT_EQ(requests[0].body.get("tools"), rt::Value()) << "the judge has no tools";
}

TEST(RecallDemoJudge, AJudgeRunThatFailsOrGivesNoOutputFailsTheJudgement) {
  // An error of the judge's run must come out of evaluate_with_judge. run_scenarios then records
  // the scenario as failed with that error, and no verdict is made up for it.
  auto failing = std::make_shared<ScriptedAgent>("Judge", [](const std::string&) -> rt::Map {
    throw rt::RuntimeError("Agent 'Judge': Graph execution failed: rate limited");
  });
  EXPECT_THROW(rt::run_blocking(recall::evaluate_with_judge(failing, "Q?", "A.", std::nullopt)),
               rt::RuntimeError);
  // A result without an "output" member is an error as well, unlike an empty reply, which the
  // fallback reads as a hallucination.
  auto silent = std::make_shared<ScriptedAgent>("Judge", [](const std::string&) { return rt::Map{}; });
  EXPECT_THROW(rt::run_blocking(recall::evaluate_with_judge(silent, "Q?", "A.", std::nullopt)),
               rt::ValueError);
  auto listing = std::make_shared<ScriptedAgent>("Judge", [](const std::string&) {
    return rt::Map{{"output", rt::Value::list({"grounded"})}};
  });
  // The list's text form contains the word "grounded" but is no JSON object, so the verdict comes
  // from the keyword fallback.
  const JudgeOutcome outcome =
      rt::run_blocking(recall::evaluate_with_judge(listing, "Q?", "A.", std::nullopt));
  EXPECT_EQ(outcome.verdict, rt::Value("grounded")) << "an output that is no text is read in its text form";
}

}  // namespace
