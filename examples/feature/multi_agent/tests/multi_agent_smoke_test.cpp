// hello_world_multi_agent's members through examples/run_offline, then run directly against
// scripted servers of the test's own, whose records show what each agent was built with: its
// instruction, its model and the tools it offers (the coordinator's delegation tools, their names
// fitted to OpenAI's rules), the kit's two runs in sessions of their own, and what a failed run
// does to the output and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace examples_feature_test {
namespace {

using examples_local_test::last_line;
using examples_local_test::OfflineRun;
using examples_local_test::run_offline;
using examples_local_test::run_program;
using ornil::fakes::FakeGoogleServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
namespace rt = ornil::rt;

const std::string PROGRAM =
    std::string(ORNIL_BUILD_DIR) + "/examples/feature/multi_agent/hello_world_multi_agent";
const std::string SCRIPT = std::string(ORNIL_SOURCE_DIR) + "/examples/feature/multi_agent/model_script.json";

const std::string LANGGRAPH_OUT =
    "--- Agents Initialized ---\n"
    "\n--- Running query: What is the weather in Tokyo and what is 5 + 7? ---\n"
    "Response: The weather in Tokyo is 25°C with clear skies, and 5 + 7 = 12.\n";
const std::string ADK_OUT =
    "\n--- Running query 1: What is the weather in Tokyo? ---\n"
    "Weather Response: The weather in Tokyo is 25°C with clear skies.\n"
    "\n--- Running query 2: What is 5 + 7? ---\n"
    "Tool executed: sum_numbers(5, 7)\n"
    "Math Response: Adding 5 and 7 gives 12.\n";

void expect_offline(const std::string& member, const std::string& out) {
  const OfflineRun run = run_offline({"hello_world_multi_agent", member});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, out) << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_multi_agent, langgraph) { expect_offline("langgraph", LANGGRAPH_OUT); }
TEST(hello_world_multi_agent, langgraph_lm_invoker) { expect_offline("langgraph_lm_invoker", LANGGRAPH_OUT); }
TEST(hello_world_multi_agent, langchain) {
  expect_offline("langchain", "Response: Tokyo has clear skies at 25°C, and 5 + 7 = 12.\n");
}
TEST(hello_world_multi_agent, adk) { expect_offline("adk", ADK_OUT); }

TEST(hello_world_multi_agent, help_names_every_member) {
  const OfflineRun run = run_program(PROGRAM, {"--help"});
  EXPECT_EQ(run.status, 0) << run;
  for (const char* member : {"adk", "langchain", "langgraph", "langgraph_lm_invoker"})
    EXPECT_NE(run.out.find(std::string("\n  ") + member + " "), std::string::npos) << member << "\n"
                                                                                   << run.out;
  const OfflineRun none = run_program(PROGRAM, {});
  EXPECT_EQ(none.status, 2) << none;
}

std::string text_of(const rt::Value& value) { return value.is_text() ? value.as_text() : std::string(); }

// The instruction a graph agent's request carries: its system message after the date paragraph
// and the blank line put before it (no instruction here holds a blank line).
std::string graph_instruction(const rt::Value& body) {
  const std::string system = text_of(body.get("messages").as_list().front().get("content"));
  const std::size_t blank = system.rfind("\n\n");
  return blank == std::string::npos ? system : system.substr(blank + 2);
}

std::set<std::string> graph_tools(const rt::Value& body) {
  std::set<std::string> names;
  if (body.get("tools").is_list())
    for (const rt::Value& tool : body.get("tools").as_list())
      names.insert(text_of(tool.get("function").get("name")));
  return names;
}

const std::string GRAPH_WEATHER =
    "You are a weather expert. You must use the get_weather tool to find weather information.";
const std::string GRAPH_MATH =
    "You are a math expert. You must use the 'add_numbers' tool to perform addition. The tool takes two "
    "integer "
    "arguments: 'a' and 'b'.\nFor example, to add 5 and 7, you would call add_numbers(a=5, b=7).";
const std::string GRAPH_COORDINATOR =
    "You are a coordinator agent. Your primary role is to delegate tasks to specialized agents. Based on the "
    "user's query, decide which agent (WeatherAgent or MathAgent) is best suited. If a query involves "
    "multiple "
    "aspects, delegate accordingly. Synthesize their responses.";

// Each graph agent's every request: its instruction, the model of all three, and exactly the tools
// that agent owns; the LangChain names' blanks become "_" in the delegation tools' names.
TEST(hello_world_multi_agent, graph_agents_are_built_as_the_members_say) {
  ServerThread<FakeModelServer> model;
  model->set_script(Script::from_file(SCRIPT));
  struct Case {
    std::string member;
    std::string model;
    std::map<std::string, std::set<std::string>> tools_by_instruction;
  };
  const std::set<std::string> weather{"weather_tool"}, math{"add_numbers"};
  for (const Case& c : std::vector<Case>{
           {"langgraph",
            "gpt-4.1",
            {{GRAPH_WEATHER, weather},
             {GRAPH_MATH, math},
             {GRAPH_COORDINATOR, {"delegate_to_WeatherAgent", "delegate_to_MathAgent"}}}},
           {"langgraph_lm_invoker",
            "gpt-4o",
            {{GRAPH_WEATHER, weather},
             {GRAPH_MATH, math},
             {GRAPH_COORDINATOR, {"delegate_to_WeatherAgent", "delegate_to_MathAgent"}}}},
           {"langchain",
            "gpt-4.1",
            {{GRAPH_WEATHER, weather},
             {"You are a math expert. Use the 'add_numbers' tool to add two numbers.", math},
             {"Delegate each query to suitable agent (Weather Agent or Math Agent) and combine their "
              "results.",
              {"delegate_to_Weather_Agent", "delegate_to_Math_Agent"}}}},
       }) {
    SCOPED_TRACE(c.member);
    model->clear_requests();
    const OfflineRun run = run_program(PROGRAM, {c.member, "--model-url", model->base_url()});
    EXPECT_EQ(run.status, 0) << run;
    std::set<std::string> seen;
    for (const auto& request : model->requests()) {
      const std::string instruction = graph_instruction(request.body);
      const auto agent = c.tools_by_instruction.find(instruction);
      ASSERT_NE(agent, c.tools_by_instruction.end()) << instruction;
      seen.insert(instruction);
      EXPECT_EQ(graph_tools(request.body), agent->second) << instruction;
      EXPECT_EQ(request.body.get("model"), rt::Value(c.model));
    }
    EXPECT_EQ(seen.size(), 3u) << "each agent asked its model";
  }
}

// The kit's coordinator holds both sub-agents natively (it is offered the hand-over, no tool of
// theirs), and its second run starts in a new session: nothing of the first reaches its model.
TEST(hello_world_multi_agent, the_kit_coordinator_hands_over_and_runs_each_query_in_a_new_session) {
  ServerThread<FakeGoogleServer> google;
  google->set_script(Script::from_file(SCRIPT));
  const OfflineRun run = run_program(PROGRAM, {"adk", "--model-url", google->base_url()});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, ADK_OUT);
  const auto requests = google->requests();
  ASSERT_EQ(requests.size(), 6u);  // per run: the coordinator, the sub-agent's call, its answer
  const std::string coordinator =
      "You are a helpful assistant that coordinates between specialized agents.\n"
      "When asked about weather, delegate to WeatherAgent.\n"
      "When asked to do math, delegate to MathAgent.\n"
      "If asked multiple questions, break them down and handle each one separately.\n"
      "Always be concise and helpful in your responses.";
  for (std::size_t first : {0u, 3u}) {
    const rt::Value& body = requests[first].body;
    EXPECT_EQ(text_of(body.get("systemInstruction").get("parts").as_list().front().get("text")), coordinator);
    std::set<std::string> offered;
    for (const rt::Value& tool : body.get("tools").as_list())
      for (const rt::Value& function : tool.get("functionDeclarations").as_list())
        offered.insert(text_of(function.get("name")));
    EXPECT_EQ(offered, std::set<std::string>{"transfer_to_agent"});
  }
  EXPECT_NE(requests[3].raw_body.find("What is 5 + 7?"), std::string::npos);
  for (std::size_t i = 3; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].raw_body.find("Tokyo"), std::string::npos) << "the second run saw the first";
}

// A failed run: a graph coordinator's error ends the program after the lines before it; the kit's
// coordinator prints its error as the answer, runs the second query all the same, and then exits 1.
TEST(hello_world_multi_agent, a_failed_run_ends_with_its_error_and_status_one) {
  ServerThread<FakeModelServer> model;
  ServerThread<FakeGoogleServer> google;
  model->push(ScriptedReply::error(400, "model refused"));
  google->push(ScriptedReply::error(400, "model refused"));
  google->set_script(Script::from_file(SCRIPT));

  const OfflineRun graph = run_program(PROGRAM, {"langgraph", "--model-url", model->base_url()});
  EXPECT_EQ(graph.status, 1) << graph;
  EXPECT_EQ(graph.out,
            "--- Agents Initialized ---\n"
            "\n--- Running query: What is the weather in Tokyo and what is 5 + 7? ---\n");
  EXPECT_EQ(last_line(graph.err).rfind(
                "hello_world_multi_agent: Agent 'CoordinatorAgent': Graph execution failed: ", 0),
            0u)
      << graph;

  const OfflineRun kit = run_program(PROGRAM, {"adk", "--model-url", google->base_url()});
  EXPECT_EQ(kit.status, 1) << kit;
  const std::string failed_answer =
      "\n--- Running query 1: What is the weather in Tokyo? ---\n"
      "Weather Response: Error in agent execution: ";
  EXPECT_EQ(kit.out.rfind(failed_answer, 0), 0u) << kit;
  const std::string second_run =
      "\n--- Running query 2: What is 5 + 7? ---\n"
      "Tool executed: sum_numbers(5, 7)\n"
      "Math Response: Adding 5 and 7 gives 12.\n";
  EXPECT_EQ(kit.out.substr(kit.out.size() - std::min(kit.out.size(), second_run.size())), second_run) << kit;
  EXPECT_EQ(last_line(kit.err).rfind("hello_world_multi_agent: Error in agent execution: ", 0), 0u) << kit;
  EXPECT_EQ(model->queued(), 0u);
  EXPECT_EQ(google->queued(), 0u);
}

// A model's answer holding terminal escapes (an OSC sequence that would retitle the window and a
// clear-screen sequence) reaches the terminal escaped, on the graph coordinator and on the kit's.
TEST(hello_world_multi_agent, a_models_escape_sequences_are_printed_escaped) {
  ServerThread<FakeModelServer> model;
  ServerThread<FakeGoogleServer> google;
  const ScriptedReply hostile = ScriptedReply::text("Tokyo \x1b]0;pwned\x07\x1b[2J");
  model->push(hostile);
  google->push(hostile);
  google->set_script(Script::from_file(SCRIPT));
  const std::string shown = "Tokyo \\x1b]0;pwned\\x07\\x1b[2J";
  for (const auto& [member, url] : std::vector<std::pair<std::string, std::string>>{
           {"langgraph", model->base_url()}, {"adk", google->base_url()}}) {
    const OfflineRun run = run_program(PROGRAM, {member, "--model-url", url});
    EXPECT_EQ(run.status, 0) << member << ": " << run;
    EXPECT_NE(run.out.find("Response: " + shown + "\n"), std::string::npos) << member << ": " << run;
    EXPECT_EQ(run.out.find_first_of("\x1b\x07"), std::string::npos) << member << ": " << run;
  }
  EXPECT_EQ(model->queued(), 0u);
  EXPECT_EQ(google->queued(), 0u);
}

}  // namespace
}  // namespace examples_feature_test
