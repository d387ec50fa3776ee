/*
 * Takes the demo from its environment check to an exit status. Control goes down from
 * run_all_scenarios through run_scenarios to run_single_scenario, and errors climb back the same
 * way: a scenario throws, the loop turns the throw into a failed record, and the top level counts
 * the records that hold an error. The agents are built once and shared by the scenarios, and so is
 * the memory adapter's count of failed reads. That count is compared before and after a run, so
 * the scenarios must not overlap.
 */
#include "examples/memory_recall/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "examples/common/program.hpp"
#include "examples/memory_recall/judge.hpp"
#include "examples/memory_recall/report.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::examples::memory_recall {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

// getenv gives null for an unset variable; one set to an empty text (KEY= in the shell) counts as
// missing too.
bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

void tell_missing(const std::string& variable, std::ostream& out) {
  out << "❌ Error: " << variable << " not found in environment variables.\n";
  out << "Please set " << variable << " in your .env file or environment." << std::endl;
}

// The error of a failed file operation, as the host words it: "[Errno 21] Is a directory: 'name'".
[[noreturn]] void raise_os_error(int error, const std::string& file) {
  throw rt::Error("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " +
                  rt::repr_text(file));
}

// Both agents are built here, so they get the same model and neither saves its exchanges. With
// saving off, a scenario's question and answer do not become memories that a later one could
// recall. A null memory_backend is how the judge asks for no memory.
std::shared_ptr<agent::AgentInterface> build_agent(const common::ModelChoice& models, std::string name,
                                                   std::string instruction, rt::Value memory_backend,
                                                   std::string agent_id) {
  common::InvokerModel model = models.invoker(DEMO_MODEL_ID);
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = std::move(instruction);
  options.model = std::move(model.id);
  options.config = std::move(model.config);  // offline only: the scripted server and a stand-in key
  options.kwargs = {{"memory_backend", std::move(memory_backend)},
                    {"agent_id", std::move(agent_id)},
                    {"save_interaction_to_memory", false}};
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

std::string message_of(const std::exception_ptr& error) { return rt::error_text(error); }

}  // namespace

bool check_environment(const common::ModelChoice& models, std::ostream& out) {
  if (!is_set("MEM0_API_KEY")) {
    tell_missing("MEM0_API_KEY", out);
    return false;
  }
  const std::optional<std::string> model_key = models.key_variable(DEMO_MODEL_ID);
  if (model_key && !is_set(model_key->c_str())) {
    tell_missing(*model_key, out);
    return false;
  }
  return true;
}

DemoAgents create_agents(const common::ModelChoice& models) {
  DemoAgents agents;
  agents.agent =
      build_agent(models, "MemoryRecallAgent", MEMORY_AGENT_INSTRUCTION, rt::Value("mem0"), "demo-user-test");
  agents.judge = build_agent(models, "Judge", std::string(JUDGE_INSTRUCTION), rt::Value(), "judge-evaluator");
  // The agent is held by its interface, so the first cast reaches the member that holds its
  // memory. That cast is dereferenced unchecked, which relies on build_agent making a
  // LangGraphAgent. The second cast gives null for another kind of memory, and run_single_scenario
  // then skips its failed-read check.
  agents.memory = std::dynamic_pointer_cast<memory::Mem0Memory>(
      std::dynamic_pointer_cast<agent::BaseLangGraphAgent>(agents.agent)->memory);
  return agents;
}

std::optional<std::string> fetched_memory(const rt::Value& final_state) {
  const rt::Value messages = final_state.get("messages");
  // Index 1 is read below, so a conversation of fewer than two messages ends here.
  if (!messages.is_list() || messages.as_list().size() < 2) return std::nullopt;
  // The memory step adds its recall as a human message right after the query; without a recall
  // the second message is the agent's own reply, which is no memory.
  const auto recalled = messages.as_list().at(1).object_as<lc::HumanMessage>();
  if (!recalled) return std::nullopt;
  // A recall of blanks alone gives an empty text, not none; the judge's prompt treats the two
  // alike.
  return std::string(rt::unicode::strip(recalled->text()));
}

void append_stream_start(const std::string& events_file, const std::string& scenario_name,
                         const std::string& query) {
  const rt::Value event =
      rt::Value::map({{"type", "stream_start"}, {"query", query}, {"scenario", scenario_name}});
  // Both lines are put together before the file is opened, so an error while forming the time or
  // the JSON leaves the file untouched.
  const std::string lines = "--- Scenario: " + scenario_name + " | Query: " + query +
                            " | Time: " + rt::isoformat(rt::local_now()) + " ---\n" + rt::dump_json(event) +
                            "\n";
  // O_APPEND puts each write at the end of the file, which keeps the lines of earlier scenarios
  // and runs.
  const int fd = ::open(events_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) raise_os_error(errno, events_file);
  // write may take fewer bytes than it was given. Of 200 bytes a first call may take 120; `done`
  // is then 120 and the next call offers the other 80. A call interrupted by a signal is repeated
  // from the same place.
  for (std::size_t done = 0; done < lines.size();) {
    const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      raise_os_error(error, events_file);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that the write calls did not, so its result counts as well.
  if (::close(fd) != 0) raise_os_error(errno, events_file);
}

// The agents and texts are taken by value because the coroutine keeps its own copies while it is
// suspended. `out` stays a reference and must outlive the run.
rt::Awaitable<MemoryTestResult> run_single_scenario(DemoAgents agents, std::string scenario_name,
                                                    std::string query, std::string events_file,
                                                    std::ostream& out) {
  // Each line goes out as it is written: a scenario takes a while, and a reader (a pipe too)
  // follows the run by these lines.
  out << "\n🔄 Running scenario: " << scenario_name << std::endl;
  out << "Query: " << query << std::endl;
  // The events file is a side record: when it cannot be written, the scenario is still run and
  // judged.
  try {
    append_stream_start(events_file, scenario_name, query);
  } catch (...) {
    out << "  ⚠️ Could not write stream_start to " << events_file << ": "
        << message_of(rt::current_ordinary_error()) << std::endl;
  }

  rt::Map options{{"memory_user_id", DEMO_USER_ID}};
  // The count covers the adapter's whole life, so only a rise during this run matters: 2 before
  // and 3 after is a failed recall, 2 and 2 is none.
  const std::uint64_t failed_before = agents.memory ? agents.memory->failed_reads() : 0;
  const rt::Map result = co_await agents.agent->arun(query, std::move(options));
  // The memory step answers a failed read as no memories; the adapter's warning said why.
  if (agents.memory && agents.memory->failed_reads() > failed_before)
    throw rt::RuntimeError(
        "the memory recall failed: a read of the memory service failed (its warning says why)");
  const rt::Value& output = result.at("output");
  const std::string answer = output.is_text() ? output.as_text() : output.str();
  std::optional<std::string> memory = fetched_memory(result.at("full_final_state"));

  // The record starts as a success and the judge's outcome settles it. If judging throws, this
  // record is lost with its answer, and run_scenarios records the error in its place.
  MemoryTestResult record = MemoryTestResult::answered(scenario_name, query, answer, memory);
  const JudgeOutcome outcome = co_await evaluate_with_judge(agents.judge, query, answer, memory);
  // Stored here for the report, since set_success_from_judge keeps neither value.
  record.judge_verdict = outcome.verdict;
  record.judge_score = outcome.score;
  record.set_success_from_judge(outcome.verdict, outcome.score);
  co_return record;
}

rt::Awaitable<std::vector<MemoryTestResult>> run_scenarios(DemoAgents agents, std::string events_file,
                                                           std::ostream& out) {
  std::vector<MemoryTestResult> results;
  for (const Scenario& scenario : SCENARIOS) {
    // Set only when the scenario threw, in which case nothing was added to `results`. Each
    // scenario thus leaves one record, in the order of SCENARIOS.
    std::optional<std::string> failure;
    try {
      results.push_back(
          co_await run_single_scenario(agents, scenario.name, scenario.query, events_file, out));
    } catch (...) {
      failure = message_of(rt::current_ordinary_error());
    }
    if (failure) {
      // Only the printed line goes through terminal_text; the record keeps the message as it was
      // raised.
      out << "  ❌ Error: " << rt::terminal_text(*failure) << std::endl;
      results.push_back(MemoryTestResult::failed(scenario.name, scenario.query, std::move(*failure)));
    }
  }
  co_return results;
}

rt::Awaitable<int> run_all_scenarios(const common::ModelChoice& models, std::ostream& out) {
  // Taken before the check and the building of the agents, so the duration in the report includes
  // them.
  const rt::DateTime start_time = rt::local_now();
  out << "🧠 Starting Memory Recall Testing with demo@quorin data...\n";
  out << "Current time: " << rt::strftime(start_time, TIME_FORMAT) << "\n";
  out << "User ID: demo@quorin\n";
  out << "Expected data range: September 17-24, 2025\n";
  out << "Running tests... (this may take a few moments)" << std::endl;
  if (!check_environment(models, out)) co_return common::EXIT_USAGE;

  DemoAgents agents;
  std::optional<std::string> unbuilt;
  try {
    agents = create_agents(models);
  } catch (...) {
    unbuilt = message_of(rt::current_ordinary_error());
  }
  if (unbuilt) co_return common::report_error(PROGRAM_NAME, *unbuilt, common::EXIT_USAGE);

  std::optional<std::string> failure;
  std::size_t not_run = 0;
  try {
    const std::vector<MemoryTestResult> results = co_await run_scenarios(agents, EVENTS_FILE, out);
    print_test_summary(results, start_time, out);
    // Tests whether an error is present, not its text, so an empty one counts. Two scenarios with
    // errors and one the judge rejected give 2.
    for (const MemoryTestResult& result : results) not_run += result.error ? 1 : 0;
  } catch (...) {
    failure = message_of(rt::current_ordinary_error());
  }
  // The report goes out before an error line is written to the other stream, which keeps the two
  // in order on a terminal.
  out.flush();
  if (failure) {
    out << "❌ Error running scenarios: " << rt::terminal_text(*failure) << std::endl;
    co_return common::EXIT_FAILED;
  }
  // A scenario that ended in an error did not test recall: the run failed, whatever the report
  // says of the others (a judge's verdict is no error).
  if (not_run > 0)
    co_return common::report_error(
        PROGRAM_NAME,
        std::to_string(not_run) + " of " + std::to_string(SCENARIOS.size()) + " scenarios could not run",
        common::EXIT_FAILED);
  co_return 0;
}

}  // namespace ornil_agents::examples::memory_recall
