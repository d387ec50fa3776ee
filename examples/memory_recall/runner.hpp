// The memory-recall demo's run: six fixed questions put to a memory-backed agent for the demo
// user, each answer graded by a judge agent, strictly one after another on one loop, then the
// report.
//
//   common::ModelChoice models;   // --model-url offline, else --model / $DEMO_MODEL
//   int status = rt::run(run_all_scenarios(models, std::cout));
//
// Exit statuses: 0 once the report is printed and every scenario ran, whatever the judge said; 1
// after the report when a scenario ended in an error, its memory recall failing included
// ("<program>: N of 6 scenarios could not run" on standard error), or after "❌ Error running
// scenarios: "; 2 when the environment check fails
// (MEM0_API_KEY, then the model's key) or the agents cannot be built. Each progress line is flushed
// as it is written.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "examples/common/model_choice.hpp"
#include "examples/memory_recall/result.hpp"
#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/memory/mem0_memory.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::memory_recall {

// The program's name, as its error lines begin.
inline constexpr const char* PROGRAM_NAME = "demo_memory_recall";
// The user whose memories every run searches.
inline constexpr const char* DEMO_USER_ID = "demo@quorin";
// Two lines are appended per scenario, in the working directory.
inline constexpr const char* EVENTS_FILE = "memory_recall_tool_events.jsonl";
// The model both agents are built for; offline they run on the scripted server under this name.
inline constexpr const char* DEMO_MODEL_ID = "openai/gpt-4.1";
inline constexpr const char* MEMORY_AGENT_INSTRUCTION =
    "You are a helpful assistant that try your best to answer the user's query.";

struct Scenario {
  const char* name;
  const char* query;
};

inline constexpr std::array<Scenario, 6> SCENARIOS{{
    {"Semantic Search Without Time Period", "What is my name and birthday? How old am I now?"},
    {"Semantic Search With Time Period", "I mention my hobby on September 17, 2025, can you recall it?"},
    {"Date-Based Recall Without Semantic Query", "What did we talk about in 25 September 2025?"},
    {"Last Week Recall (Calendar Week)", "What did we discuss last week?"},
    {"General Knowledge - Capital of Indonesia", "What is the capital of Indonesia?"},
    {"General Knowledge - US President Inauguration",
     "Who was inaugurated as US president on January 20, 2009?"},
}};

// The memory-backed agent (memory on the hosted service, saving nothing) and the judge (no tools,
// no memory); both any agent kind in the tests. `memory` is the agent's memory adapter, whose
// failed reads tell a recall that failed from one that found nothing; none when the agent has no
// hosted memory (a test's scripted agent).
struct DemoAgents {
  std::shared_ptr<agent::AgentInterface> agent;
  std::shared_ptr<agent::AgentInterface> judge;
  std::shared_ptr<ornil_agents::memory::Mem0Memory> memory;
};

// Whether the variables the run needs hold values: MEM0_API_KEY first, then the key variable of
// the model the agents run on (none offline). A missing or empty one is told in two lines on `out`
// and gives false; the next is then not looked at.
bool check_environment(const common::ModelChoice& models, std::ostream& out);

// Two LangGraphAgents on the chosen model: "MemoryRecallAgent" with memory_backend "mem0", agent_id
// "demo-user-test", and "Judge" with the judge's instruction, no memory and agent_id
// "judge-evaluator"; neither saves its exchanges to memory. Construction errors propagate.
DemoAgents create_agents(const common::ModelChoice& models);

// The memory a run fetched: the text (stripped) of the run's second message when it is the human
// message the memory step adds, else none (nothing recalled, or too short a conversation).
std::optional<std::string> fetched_memory(const ornil::rt::Value& final_state);

// Appends the scenario's two lines to the events file (created when missing): "--- Scenario: NAME |
// Query: QUERY | Time: ISO ---" and {"type": "stream_start", "query": ..., "scenario": ...} in
// dump_json's default form. Raises what opening or writing raised.
void append_stream_start(const std::string& events_file, const std::string& scenario_name,
                         const std::string& query);

// One scenario: its two lines on `out`, the events lines (a failure there is one warning line), the
// agent's run for the demo user, the judge's outcome on the record. Errors of the run, of reading
// its result and of judging propagate; so does a recall that failed (RuntimeError "the memory
// recall failed: ..."): a scenario whose memory could not be read tested no recall.
ornil::rt::Awaitable<MemoryTestResult> run_single_scenario(DemoAgents agents, std::string scenario_name,
                                                           std::string query, std::string events_file,
                                                           std::ostream& out);

// Every scenario in turn; one that fails (its recall included) is printed ("  ❌ Error: ...") and
// recorded as failed, and the next one runs.
ornil::rt::Awaitable<std::vector<MemoryTestResult>> run_scenarios(DemoAgents agents, std::string events_file,
                                                                  std::ostream& out);

// The program's run: the banner, the environment check, the agents, the scenarios and the report.
// Gives the exit status (see above); an agent that cannot be built is told as "<program>: <error>"
// on standard error.
ornil::rt::Awaitable<int> run_all_scenarios(const common::ModelChoice& models, std::ostream& out);

}  // namespace ornil_agents::examples::memory_recall
