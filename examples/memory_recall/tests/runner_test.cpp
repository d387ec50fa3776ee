// The demo's run in this process: the environment check, the two agents as built, the six
// scenarios strictly in turn against the scripted model server and a seeded memory stand-in, the
// events file, the memory a run fetched, and what a failing run, a failing memory service or an
// unwritable events file leave of the run.
#include "examples/memory_recall/runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "examples/memory_recall/judge.hpp"
#include "examples/memory_recall/tests/demo_support.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using ornil_agents::examples::memory_recall::testing::count;
using ornil_agents::examples::memory_recall::testing::lines_of;

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace recall = ornil_agents::examples::memory_recall;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ServerThread;
using ornil::testing::ScopedEnv;
using recall::MemoryTestResult;
using recall::testing::ScriptedAgent;

// Reads in binary mode so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, not an error, so its absence shows only in what the caller then checks.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// With ai below, builds the conversations the scripted agents return as their final state. The
// message class is what tells an enriched user message from an agent's reply, so a test picks it
// with care.
rt::Value human(std::string text) { return rt::Value(std::make_shared<lc::HumanMessage>(std::move(text))); }
rt::Value ai(std::string text) { return rt::Value(std::make_shared<lc::AIMessage>(std::move(text))); }

// The scripted model server with the demo's own script, the memory stand-in seeded with the demo
// user's memories, and a scratch working directory for the events file.
class RecallDemoRunner : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so both servers already exist. GoogleTest makes a new
  // fixture for each test, so requests, seeded memories and events never carry over from one test
  // to the next.
  void SetUp() override {
    model->set_script(ornil::fakes::Script::from_file(RECALL_MODEL_SCRIPT));
    service->seed_file(RECALL_DEMO_MEMORIES);
  }

  // Names no model, only the address of the fixture's server, so with DEMO_MODEL unset the default
  // model is used and no model key is needed.
  std::unique_ptr<ornil_agents::examples::common::ModelChoice> offline() {
    return recall::testing::parsed_model_choice({"--model-url", model->base_url()});
  }

  std::vector<MemoryTestResult> run_with_the_demo_agents(std::ostream& out) {
    // The parsed choice is a temporary that is gone once this line ends, before any scenario runs,
    // while agents is a local that outlives the blocking run that uses it.
    const recall::DemoAgents agents = recall::create_agents(*offline());
    return rt::run_blocking(recall::run_scenarios(agents, recall::EVENTS_FILE, out));
  }

  // The user messages the model was sent, in order.
  std::vector<std::string> user_messages() {
    // Takes the last entry of each request's message list, whichever agent sent it, so prompts of
    // the agent and the judge come mixed. A request whose body has no message list is passed over,
    // so the result can be shorter than the list of requests.
    std::vector<std::string> out;
    for (const auto& request : model->requests()) {
      const rt::Value messages = request.body.get("messages");
      if (messages.is_list()) out.push_back(messages.as_list().back().get("content").str());
    }
    return out;
  }

  // Declaration order matters from here down: url asks service for its address and cwd asks
  // scratch for its path, so each source must be declared first. Destruction runs in reverse, so
  // cwd ends before the folder it points into is gone.
  ServerThread<FakeModelServer> model;
  ServerThread<FakeMemoryServer> service;
  ScopedEnv url{"MEM0_BASE_URL", service->base_url()};
  ScopedEnv key{"MEM0_API_KEY", "test-key"};
  // Unset so that a model chosen in the developer's own environment cannot change which model the
  // tests run with.
  ScopedEnv no_demo_model{"DEMO_MODEL", std::nullopt};
  ornil::testing::TempDir scratch;
  // The events file has a relative name, so this working directory keeps it inside the test's own
  // folder. Without it, lines left by an earlier run would break the exact line counts below.
  ornil::testing::ScopedCwd cwd{scratch.path()};
};

TEST_F(RecallDemoRunner, TheEnvironmentCheckTellsTheFirstMissingVariable) {
  struct Case {
    const char* what;
    std::optional<std::string> mem0_key;
    std::optional<std::string> openai_key;
    std::vector<std::string> args;
    std::string variable;  // the one told missing; empty: the check passes
  };
  // The first two rows lack both keys and expect the memory key to be named, which fixes the order
  // of the checks. The last row has no model key yet passes, because a model address was given.
  for (const Case& c : std::vector<Case>{
           {"no memory key, no model key", std::nullopt, std::nullopt, {}, "MEM0_API_KEY"},
           {"an empty memory key counts as none", "", std::nullopt, {}, "MEM0_API_KEY"},
           {"the default model's key", "m0-key", std::nullopt, {}, "OPENAI_API_KEY"},
           {"an empty model key", "m0-key", "", {}, "OPENAI_API_KEY"},
           {"the chosen model's key",
            "m0-key",
            "sk",
            {"--model", "anthropic/claude-3-5-sonnet-latest"},
            "ANTHROPIC_API_KEY"},
           {"both set", "m0-key", "sk", {}, ""},
           {"offline: no model key", "m0-key", std::nullopt, {"--model-url", "http://127.0.0.1:9/v1"}, ""},
       }) {
    SCOPED_TRACE(c.what);
    // These hide the fixture's own test key for one row and end with it. The Anthropic key is
    // unset in each row, so the row that picks that provider must fail although the OpenAI key is
    // set.
    ScopedEnv mem0("MEM0_API_KEY", c.mem0_key);
    ScopedEnv openai("OPENAI_API_KEY", c.openai_key);
    ScopedEnv anthropic("ANTHROPIC_API_KEY", std::nullopt);
    ScopedEnv demo_model("DEMO_MODEL", std::nullopt);
    std::ostringstream out;
    const bool passed = recall::check_environment(*recall::testing::parsed_model_choice(c.args), out);
    // An empty variable in the row means success, so result and output are checked together: a
    // pass must print nothing, a failure exactly the two lines that name the variable.
    EXPECT_EQ(passed, c.variable.empty());
    if (c.variable.empty()) {
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_EQ(out.str(), "❌ Error: " + c.variable + " not found in environment variables.\nPlease set " +
                               c.variable + " in your .env file or environment.\n");
    }
  }
}

TEST_F(RecallDemoRunner, TheAgentsAreBuiltAsTheDemoNeedsThem) {
  const recall::DemoAgents agents = recall::create_agents(*offline());
  // The agents are cast to their concrete type to reach the fields checked below. A cast that does
  // not fit gives null, which the assertion stops on before anything is dereferenced.
  const auto agent = std::dynamic_pointer_cast<ornil_agents::agent::LangGraphAgent>(agents.agent);
  const auto judge = std::dynamic_pointer_cast<ornil_agents::agent::LangGraphAgent>(agents.judge);
  ASSERT_TRUE(agent && judge);
  EXPECT_EQ(agent->name, "MemoryRecallAgent");
  EXPECT_EQ(agent->instruction, recall::MEMORY_AGENT_INSTRUCTION);
  EXPECT_EQ(agent->memory_backend, rt::Value("mem0"));
  EXPECT_TRUE(agent->memory);
  EXPECT_EQ(agent->memory_agent_id, "demo-user-test");
  // Saving is off for both agents, so an answer from one scenario cannot turn up as a memory in a
  // later one.
  EXPECT_FALSE(agent->save_interaction_to_memory);
  EXPECT_EQ(judge->name, "Judge");
  EXPECT_EQ(judge->instruction, recall::JUDGE_INSTRUCTION);
  EXPECT_TRUE(judge->memory_backend.is_null());
  EXPECT_FALSE(judge->memory);
  EXPECT_EQ(judge->memory_agent_id, "judge-evaluator");
  EXPECT_FALSE(judge->save_interaction_to_memory);
  for (const auto& built : {agent, judge}) EXPECT_TRUE(built->tools->empty()) << built->name;
}

TEST_F(RecallDemoRunner, OfflineEveryScenarioRecallsWhatItNeedsAndEveryVerdictPasses) {
  std::ostringstream out;
  ASSERT_EQ(rt::run_blocking(recall::run_all_scenarios(*offline(), out)), 0) << out.str();
  const std::vector<std::string> lines = lines_of(out.str());
  // Guards the fixed indexes 0 to 4 below, since reading past the end of the vector would be
  // undefined.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "🧠 Starting Memory Recall Testing with demo@quorin data...");
  // The time differs between runs, so only the start of the year is compared.
  EXPECT_EQ(lines[1].rfind("Current time: 20", 0), 0u);
  EXPECT_EQ(lines[2], "User ID: demo@quorin");
  EXPECT_EQ(lines[3], "Expected data range: September 17-24, 2025");
  EXPECT_EQ(lines[4], "Running tests... (this may take a few moments)");
  std::vector<std::string> running;
  // Collects the scenario names in the order they were announced. Comparing the whole list with
  // SCENARIOS catches a missing, repeated or reordered scenario, which a plain count would not.
  for (const std::string& line : lines)
    if (line.rfind("🔄 Running scenario: ", 0) == 0)
      running.push_back(line.substr(std::string("🔄 Running scenario: ").size()));
  std::vector<std::string> names;
  for (const recall::Scenario& s : recall::SCENARIOS) names.push_back(s.name);
  EXPECT_EQ(running, names);
  EXPECT_EQ(count(out.str(), "✅ Status: SUCCESS"), 6u) << out.str();
  // The closing message is the last line but one, because the report ends with a ruler line.
  EXPECT_EQ(lines.at(lines.size() - 2), "🎉 All memory recall scenarios completed successfully!");

  // Every search was for the demo user, and nothing was saved.
  for (const auto& request : service->requests()) {
    EXPECT_EQ(request.path, "/v2/memories/search/") << "the demo only reads";
    EXPECT_NE(request.raw_body.find(R"("user_id":"demo@quorin")"), std::string::npos) << request.raw_body;
  }
  // Two lines per scenario in the working directory's events file, which grows run after run.
  const std::vector<std::string> events = lines_of(file_text(recall::EVENTS_FILE));
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events[0].rfind("--- Scenario: Semantic Search Without Time Period | Query: What is my name and "
                            "birthday? How old am I now? | Time: 20",
                            0),
            0u)
      << events[0];
  EXPECT_TRUE(events[0].ends_with(" ---")) << events[0];
  EXPECT_EQ(
      events[1],
      R"({"type": "stream_start", "query": "What is my name and birthday? How old am I now?", "scenario": "Semantic Search Without Time Period"})");
  // The second run uses the same working directory, so 12 lines must become 24. A run that
  // truncated the file would leave 12.
  std::ostringstream again;
  rt::run_blocking(recall::run_all_scenarios(*offline(), again));
  EXPECT_EQ(lines_of(file_text(recall::EVENTS_FILE)).size(), 24u);
}

TEST_F(RecallDemoRunner, TheFetchedMemoryIsTheMemoryStepsMessageAndTheJudgeReadsItWhole) {
  std::ostringstream out;
  const std::vector<MemoryTestResult> results = run_with_the_demo_agents(out);
  ASSERT_EQ(results.size(), 6u);
  const MemoryTestResult& first = results[0];
  ASSERT_TRUE(first.memory_fetched);
  // rfind with position 0 can match only at the start, so this is a prefix check. It pins the
  // query, the blank line and the first memory, and leaves open what follows.
  EXPECT_EQ(
      first.memory_fetched->rfind("What is my name and birthday? How old am I now?\n\n<RELEVANT_MEMORY>\n- "
                                  "[2025-09-17] My name is Nadia Rahman and my birthday is 14 March 1994\n",
                                  0),
      0u)
      << *first.memory_fetched;
  EXPECT_EQ(first.response,
            "Your name is Nadia Rahman and your birthday is 14 March 1994, so you turned 31 in March 2025.");
  EXPECT_EQ(first.judge_verdict, rt::Value("grounded"));
  EXPECT_EQ(first.judge_score, rt::Value(0.9));
  // This scenario's verdict differs from the first one's, yet the loop below expects success for
  // it too: an answer from general knowledge also counts as a pass.
  EXPECT_EQ(results[4].judge_verdict, rt::Value("general_knowledge"));
  for (const MemoryTestResult& result : results) EXPECT_TRUE(result.success) << result.scenario_name;
  // The judge's prompt carries that memory whole.
  bool judged_with_memory = false;
  // The search covers both agents' prompts, but the heading belongs to the judge's. The newline
  // after the memory matters: a prompt that cut the text short would not match.
  for (const std::string& message : user_messages())
    judged_with_memory =
        judged_with_memory || message.find("Actual Memory Retrieved from Tool:\n" + *first.memory_fetched +
                                           "\n") != std::string::npos;
  EXPECT_TRUE(judged_with_memory);
}

// A memory service that fails every recall (refusing the key, 500, a body that is no JSON, an empty
// body, a list of things that are no memories): each scenario's recall failed, so none tested
// recall: each is recorded as not run (the judge is never asked), after the adapter's one warning
// per failed search.
TEST_F(RecallDemoRunner, AMemoryServiceThatFailsEveryRecallLeavesNoScenarioRun) {
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  struct Case {
    const char* what;
    std::optional<std::string> key;                   // a wrong one: the service refuses it
    std::optional<ornil::fakes::ServiceFault> fault;  // the service's answer to every search
    std::string warning;                              // how the warning names it
  };
  using ornil::fakes::ServiceFault;
  // The first row needs no fault, since the service itself refuses the wrong key. In the last row
  // none of the four entries (a number, a string, a null and an object with only an id) holds
  // memory text, hence 4 of 4 skipped.
  for (const Case& c : std::vector<Case>{
           {"401", "wrong-key", std::nullopt, "Memory service error 401"},
           {"500", std::nullopt, ServiceFault::error(500), "Memory service error 500"},
           {"garbage", std::nullopt, ServiceFault::raw("<html>oops</html>"),
            "Memory service sent a body that is not JSON"},
           {"empty body", std::nullopt, ServiceFault::raw(""),
            "the memory service answered with an empty body"},
           {"no memories in the list", std::nullopt, ServiceFault::raw(R"([1, "two", null, {"id": 5}])"),
            "4 of the memory service's 4 entries hold no memory text and were skipped"},
       }) {
    SCOPED_TRACE(c.what);
    // The log, the model requests and the service requests are cleared for each row, so the counts
    // of six below belong to this row alone.
    capture.handler().clear();
    model->clear_requests();
    service->clear_requests();
    // Must be set before the agents are built inside run_with_the_demo_agents. Rows without a key
    // of their own fall back to the one the service accepts, so that only their fault makes the
    // recall fail.
    ScopedEnv key_now("MEM0_API_KEY", c.key.value_or("test-key"));
    // Queues one fault per scenario, matching the one search each makes. Any left over would be
    // waiting for the next row's searches.
    if (c.fault)
      for (std::size_t i = 0; i < recall::SCENARIOS.size(); ++i) service->push_fault(*c.fault);
    std::ostringstream out;
    const std::vector<MemoryTestResult> results = run_with_the_demo_agents(out);
    ASSERT_EQ(results.size(), 6u);
    for (const MemoryTestResult& result : results) {
      EXPECT_EQ(result.error,
                "the memory recall failed: a read of the memory service failed (its warning says why)")
          << result.scenario_name;
      EXPECT_FALSE(result.success);
      // The optional is dereferenced only if the expectation fails, and then it holds a value,
      // because GoogleTest evaluates the streamed message only on failure.
      EXPECT_FALSE(result.memory_fetched) << result.scenario_name << ": " << *result.memory_fetched;
    }
    EXPECT_EQ(service->requests().size(), 6u) << "one recall search a scenario";
    size_t warned = 0;
    // The comparison adds 1 for a warning that starts with the expected text and 0 otherwise, so
    // other warnings do not disturb the count.
    for (const std::string& message : capture.messages(ornil::rt::logging::WARNING))
      warned += message.rfind("Mem0Memory.search ignored error: " + c.warning, 0) == 0;
    EXPECT_EQ(warned, 6u);
    for (const std::string& message : user_messages())
      EXPECT_EQ(message.find("Actual Memory Retrieved from Tool"), std::string::npos) << "no judge asked";
    EXPECT_EQ(count(out.str(), "  ❌ Error: the memory recall failed: "), 6u) << out.str();
  }
}

// Scripted agents stand in for the two: a failing run is recorded and the next scenario runs; a
// conversation without the memory step's message has no fetched memory, never an index error.
TEST_F(RecallDemoRunner, EachScenarioEndsInOneRecordWhateverItsRunDid) {
  auto agent = std::make_shared<ScriptedAgent>("MemoryRecallAgent", [](const std::string& query) -> rt::Map {
    using recall::testing::answer;
    // The two trailing spaces are deliberate input: the fetched memory expected below ends right
    // after the closing tag, so the runner has to trim the message.
    const std::string enhanced =
        query + "\n\n<RELEVANT_MEMORY>\n- [2025-09-17] a memory\n</RELEVANT_MEMORY>  ";
    if (query == recall::SCENARIOS[0].query)
      return answer("recalled", rt::Value::list({human(query), human(enhanced), ai("recalled")}));
    if (query == recall::SCENARIOS[1].query)
      return answer("from nowhere", rt::Value::list({human(query), ai("from nowhere")}));
    // From here on the query picks a failure or a thin result: a thrown error, a conversation
    // holding only the query, a result without its final state, and for the sixth scenario an
    // error with no text.
    if (query == recall::SCENARIOS[2].query)
      throw rt::RuntimeError("Agent 'MemoryRecallAgent': Graph execution failed: model down");
    if (query == recall::SCENARIOS[3].query) return answer("alone", rt::Value::list({human(query)}));
    if (query == recall::SCENARIOS[4].query) return rt::Map{{"output", "no state"}};
    throw rt::Error("");
  });
  auto judge = std::make_shared<ScriptedAgent>("Judge", [](const std::string&) {
    return rt::Map{{"output", R"({"verdict": "grounded", "score": 0.8})"}};
  });
  std::ostringstream out;
  const std::vector<MemoryTestResult> results =
      rt::run_blocking(recall::run_scenarios({agent, judge, nullptr}, recall::EVENTS_FILE, out));
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].memory_fetched,
            recall::SCENARIOS[0].query +
                std::string("\n\n<RELEVANT_MEMORY>\n- [2025-09-17] a memory\n</RELEVANT_MEMORY>"));
  EXPECT_EQ(results[1].memory_fetched, std::nullopt) << "the agent's own reply is no memory";
  EXPECT_EQ(results[2].error, "Agent 'MemoryRecallAgent': Graph execution failed: model down");
  EXPECT_EQ(results[3].memory_fetched, std::nullopt);
  EXPECT_EQ(results[3].response, "alone");
  // The error is the quoted name of the key that the fifth result lacked.
  EXPECT_EQ(results[4].error, "'full_final_state'");
  // An empty error text is still a failure: the scenario is marked unsuccessful below and its
  // error line is printed with nothing after the colon.
  EXPECT_EQ(results[5].error, "");
  for (size_t i : {0u, 1u, 3u}) EXPECT_TRUE(results[i].success) << i;
  for (size_t i : {2u, 4u, 5u}) {
    EXPECT_FALSE(results[i].success) << i;
    EXPECT_TRUE(results[i].judge_verdict.is_null()) << "a failed scenario is not judged";
  }
  EXPECT_NE(out.str().find("\n  ❌ Error: Agent 'MemoryRecallAgent': Graph execution failed: model down\n"),
            std::string::npos);
  EXPECT_NE(out.str().find("\n  ❌ Error: \n"), std::string::npos);

  // Each run was for the demo user alone, with nothing else; the judge saw three answers, only
  // the first with a memory section.
  ASSERT_EQ(agent->runs.size(), 6u);
  // The whole option map is compared, so any extra option passed to the agent fails the test.
  for (const auto& [query, options] : agent->runs)
    EXPECT_EQ(options, (rt::Map{{"memory_user_id", "demo@quorin"}})) << query;
  // The judge's three runs belong to scenarios 0, 1 and 3, so its run at index 2 is for the
  // scenario at index 3, whose conversation held only the query.
  ASSERT_EQ(judge->runs.size(), 3u);
  EXPECT_NE(judge->runs[0].first.find("Actual Memory Retrieved from Tool:\n"), std::string::npos);
  EXPECT_EQ(judge->runs[1].first.find("Actual Memory Retrieved from Tool"), std::string::npos);
  EXPECT_EQ(judge->runs[2].first.find("Actual Memory Retrieved from Tool"), std::string::npos);
  for (const auto& [prompt, options] : judge->runs) EXPECT_TRUE(options.empty());
}

TEST_F(RecallDemoRunner, AnEventsFileThatCannotBeWrittenIsOneWarningPerScenario) {
  // A folder under the events file's name makes opening it for writing fail, whatever the user's
  // permissions, which gives the error number and text expected below.
  std::filesystem::create_directory(recall::EVENTS_FILE);
  auto agent = std::make_shared<ScriptedAgent>("MemoryRecallAgent", [](const std::string& query) {
    return recall::testing::answer("an answer", rt::Value::list({human(query), ai("an answer")}));
  });
  auto judge = std::make_shared<ScriptedAgent>("Judge", [](const std::string&) {
    return rt::Map{{"output", R"({"verdict": "general_knowledge", "score": 1})"}};
  });
  std::ostringstream out;
  const std::vector<MemoryTestResult> results =
      rt::run_blocking(recall::run_scenarios({agent, judge, nullptr}, recall::EVENTS_FILE, out));
  // A scenario normally writes two lines, yet a failed write gives one warning, so six scenarios
  // give 6 and not 12.
  EXPECT_EQ(count(out.str(),
                  "  ⚠️ Could not write stream_start to memory_recall_tool_events.jsonl: [Errno 21] Is a "
                  "directory: 'memory_recall_tool_events.jsonl'\n"),
            6u)
      << out.str();
  // Losing the events file costs only the log: the scenarios still run, are judged and succeed.
  for (const MemoryTestResult& result : results) EXPECT_TRUE(result.success);
}

TEST_F(RecallDemoRunner, AgentsThatCannotBeBuiltEndTheRunWithStatusTwo) {
  std::ostringstream out;
  const auto unknown = recall::testing::parsed_model_choice({"--model", "nowhere/model"});
  // The banner is printed before the agents are built, so its five lines appear although the
  // provider is unknown. No scenario line or report follows, and status 2 sets this apart from a
  // completed run's 0.
  EXPECT_EQ(rt::run_blocking(recall::run_all_scenarios(*unknown, out)), 2);
  EXPECT_EQ(lines_of(out.str()).size(), 5u) << "the banner alone: " << out.str();
}

}  // namespace
