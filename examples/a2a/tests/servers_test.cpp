// The example A2A servers' command: the start line with the options as given, the card at both
// well-known paths with its url from the host as given and the bound port, the configured line,
// "listening on"; and what a bad command line, a port in use or a missing key give.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/server/a2a_application.hpp"
#include "runtime/async/run.hpp"

namespace examples_a2a_test {
namespace {

namespace a2a = ornil::a2a;
namespace rt = ornil::rt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Example servers are started as child processes and held to one table of what their cards should
// say. A row from servers() goes through command(), which adds the member and the offline options
// to a test's own arguments. Tests that need a listening server hold a Served object and first
// check that its url is not empty; tests of a server that must stop use run_direct and compare
// exit status, output and log lines. No test here sends a query, so the model address can be a
// closed port.
struct ServerCase {
  std::string folder;
  std::string program;
  std::string member;
  std::string agent_name;
  std::string description;
  std::vector<std::string> skill_ids;
  std::vector<std::string> tags;  // the card-level ones
};

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. The first row has to be a server that starts without a Langflow key, because the
// IPv6 test takes front() and passes no key. The two weather_langgraph rows run one program under
// two members, and their descriptions differ only in the final full stop.
const std::vector<ServerCase>& servers() {
  static const std::vector<ServerCase> cases = {
      {"weather_langgraph",
       "hello_world_a2a_langgraph_server",
       "plain",
       "WeatherAgent",
       "A weather agent that provides weather information for cities.",
       {"weather"},
       {"weather"}},
      {"weather_langgraph",
       "hello_world_a2a_langgraph_server",
       "lm_invoker",
       "WeatherAgentLangChain",
       "A weather agent that provides weather information for cities",
       {"weather"},
       {"weather"}},
      {"weather_google_adk",
       "hello_world_a2a_google_adk_server",
       "plain",
       "GoogleADKWeatherAgent",
       "A weather agent based on Google ADK that provides weather information for cities.",
       {"weather"},
       {"weather"}},
      {"reference",
       "hello_world_a2a_langchain_reference_server",
       "plain",
       "Mock Retrieval Tool and Google Search Tool Server",
       "A server that provides mock retrieval data and mock google search information",
       {"mock_retrieval", "google_serper"},
       {"retrieval", "mock", "google serper"}},
      {"langflow",
       "hello_world_a2a_langflow_server",
       "plain",
       "LangflowA2AServer",
       "A Langflow agent that provides AI assistance through A2A protocol",
       {"general_assistance"},
       {"langflow", "ai", "assistant"}},
      {"tool_streaming",
       "hello_world_a2a_langgraph_server_tool_streaming",
       "plain",
       "TimeWeatherAgentLangGraph",
       "A time and weather agent that can provide current time information and weather data for specific "
       "cities",
       {"time_queries", "weather_info", "combined_queries"},
       {"time", "weather", "assistant"}},
  };
  return cases;
}

// The server's command line, offline: `args`, then what its folder needs.
std::vector<std::string> command(const ServerCase& server, std::vector<std::string> args) {
  args.insert(args.begin(), server.member);
  for (std::string& arg : offline_args(server.folder, closed_port_url() + "/v1"))
    args.push_back(std::move(arg));
  return args;
}
// The loops over the table pass this to all servers alike, which saves them a special case: the
// Langflow server does not get as far as listening without it.
const Env WITH_LANGFLOW_KEY = {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}};

// The card-level tags, kept by the card as an extra key.
std::vector<std::string> tags_of(const a2a::AgentCard& card) {
  std::vector<std::string> tags;
  // A card with no tags, or with tags that are not a list, gives an empty result, so the
  // comparison in the test fails and shows both lists.
  const rt::Value* kept = card.extras().find("tags");
  if (kept != nullptr && kept->is_list())
    for (const rt::Value& tag : kept->as_list()) tags.push_back(tag.str());
  return tags;
}

// Port 0 asks the system for a free port, so the real one can be learned only from the url the
// server reports.
TEST(servers, card_names_the_host_as_given_and_the_bound_port) {
  for (const ServerCase& server : servers()) {
    SCOPED_TRACE(server.program + " " + server.member);
    Served served(program_path(server.folder, server.program),
                  command(server, {"--host", "0.0.0.0", "--port", "0"}), WITH_LANGFLOW_KEY);
    ASSERT_FALSE(served.url.empty()) << served.err();
    const std::string port = served.url.substr(served.url.rfind(':') + 1);
    EXPECT_EQ(served.url, "http://0.0.0.0:" + port);
    const std::string reachable = "http://127.0.0.1:" + port;
    for (std::string_view path : {a2a::AGENT_CARD_PATH, a2a::AGENT_CARD_PATH_NEW}) {
      const a2a::AgentCard card = rt::run(a2a::fetch_agent_card(reachable, std::string(path)));
      EXPECT_EQ(card.name, server.agent_name);
      EXPECT_EQ(card.description, server.description);
      EXPECT_EQ(card.url, "http://0.0.0.0:" + port) << "no trailing /, the host as given";
      EXPECT_EQ(card.version, "1.0.0");
      EXPECT_EQ(card.capabilities.streaming, true);
      std::vector<std::string> ids;
      for (const a2a::AgentSkill& skill : card.skills) ids.push_back(skill.id);
      EXPECT_EQ(ids, server.skill_ids);
      EXPECT_EQ(tags_of(card), server.tags);
      if (server.folder == "langflow") {
        EXPECT_EQ(card.extras().get("author").str(), "ORNIL Agents SDK");
      }
    }
    // The start line shows port 0, as it is logged with the option as given and not with the bound
    // port. ElementsAre allows no third message, so fetching the card twice must not add one.
    EXPECT_THAT(log_messages(served.err()),
                ElementsAre("Starting " + server.agent_name + " on http://0.0.0.0:0",
                            "A2A application configured. Starting Uvicorn server..."));
  }
}

TEST(servers, an_ipv6_host_is_written_in_brackets) {
  const ServerCase& server = servers().front();  // the command is the same for all
  Served served(program_path(server.folder, server.program),
                command(server, {"--host", "::1", "--port", "0"}));
  ASSERT_FALSE(served.url.empty()) << served.err();
  const std::string port = served.url.substr(served.url.rfind(':') + 1);
  EXPECT_EQ(served.url, "http://[::1]:" + port);
  EXPECT_EQ(rt::run(a2a::fetch_agent_card(served.url)).url, served.url);
  EXPECT_THAT(log_messages(served.err()),
              ElementsAre("Starting " + server.agent_name + " on http://[::1]:0",
                          "A2A application configured. Starting Uvicorn server..."));
}

TEST(servers, a_bad_command_line_is_one_usage_line_and_exit_2_before_any_log_line) {
  // The port values cover a word, a number above the highest port, 65535, and one below zero.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--no-such-option"}, {"no_such_member"}, {"--port", "eighty"}, {"--port", "70000"}, {"--port", "-1"}};
  for (const ServerCase& server : servers()) {
    for (const std::vector<std::string>& args : command_lines) {
      SCOPED_TRACE(server.program + " " + args.back());
      // The arguments bypass command(), which would put a valid member in front and so move
      // "no_such_member" out of the first place.
      const OfflineRun run = run_direct(program_path(server.folder, server.program), args);
      EXPECT_EQ(run.status, 2) << run;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(plain_lines(run.err), ElementsAre(HasSubstr(server.program + ": "))) << run;
      EXPECT_TRUE(log_messages(run.err).empty()) << run;
    }
  }
}

TEST(servers, a_port_in_use_is_one_line_and_exit_2_after_the_start_line) {
  for (const ServerCase& server : servers()) {
    SCOPED_TRACE(server.program + " " + server.member);
    // This server has to outlive the run below, since its hold on the port is what makes the
    // second one fail.
    Served first(program_path(server.folder, server.program),
                 command(server, {"--host", "127.0.0.1", "--port", "0"}), WITH_LANGFLOW_KEY);
    ASSERT_FALSE(first.url.empty()) << first.err();
    const std::string port = first.url.substr(first.url.rfind(':') + 1);
    const OfflineRun run =
        run_direct(program_path(server.folder, server.program),
                   command(server, {"--host", "127.0.0.1", "--port", port}), WITH_LANGFLOW_KEY);
    EXPECT_EQ(run.status, 2) << run;
    EXPECT_EQ(run.out, "") << "never said it listens: " << run;
    EXPECT_THAT(log_messages(run.err),
                ElementsAre("Starting " + server.agent_name + " on http://127.0.0.1:" + port));
    // The text after the last colon is left open, because the reason comes from the system and its
    // wording can differ.
    EXPECT_THAT(plain_lines(run.err),
                ElementsAre(HasSubstr(server.program + ": cannot serve on 127.0.0.1:" + port + ": ")))
        << run;
  }
}

TEST(servers, a_real_model_without_its_key_is_one_line_naming_the_variable_and_exit_2) {
  for (const ServerCase& server : servers()) {
    if (server.folder == "langflow") continue;  // builds no model
    SCOPED_TRACE(server.program + " " + server.member);
    // command() is not used because its offline options would stand in for the real model, and the
    // missing key would then not be noticed.
    const OfflineRun run =
        run_direct(program_path(server.folder, server.program), {server.member, "--port", "0"});
    EXPECT_EQ(run.status, 2) << run;
    EXPECT_THAT(plain_lines(run.err),
                ElementsAre(HasSubstr(server.folder == "weather_google_adk" ? "set GOOGLE_API_KEY"
                                                                            : "set OPENAI_API_KEY")))
        << run;
    EXPECT_TRUE(log_messages(run.err).empty()) << "checked before the start line: " << run;
  }
}

// Here the start line is expected before the error, unlike the model keys, whose absence is
// reported before anything is logged.
TEST(servers, the_langflow_server_without_its_key_stops_after_the_start_line_binding_nothing) {
  const OfflineRun run = run_direct(program_path("langflow", "hello_world_a2a_langflow_server"),
                                    {"--host", "127.0.0.1", "--port", "0"});
  EXPECT_EQ(run.status, 2) << run;
  EXPECT_EQ(run.out, "") << "never listened: " << run;
  EXPECT_THAT(log_messages(run.err), ElementsAre("Starting LangflowA2AServer on http://127.0.0.1:0"));
  EXPECT_THAT(plain_lines(run.err),
              ElementsAre("hello_world_a2a_langflow_server: LANGFLOW_API_KEY not found. Please "
                          "provide via config or environment variable."));
}

TEST(servers, the_langflow_server_takes_its_key_from_a_local_env_file) {
  ornil::testing::TempDir folder;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server starts.
  std::ofstream(folder.path() / ".env") << "LANGFLOW_API_KEY=from-the-file\n";
  // The environment argument is empty, so the key has to come from the file in the folder passed
  // last. The folder is declared before the server and therefore removed after it.
  Served served(program_path("langflow", "hello_world_a2a_langflow_server"),
                {"--host", "127.0.0.1", "--port", "0"}, {}, folder.path());
  EXPECT_FALSE(served.url.empty()) << served.err();
}

// The list is separate from servers() because it also covers the clients, and a program appears
// once with all the members its help must name.
TEST(programs, every_program_lists_its_members_and_options_in_its_help) {
  struct Program {
    std::string folder;
    std::string name;
    std::vector<std::string> members;
    std::string address_option;  // --port for a server, --url for a client
  };
  for (const Program& program : std::vector<Program>{
           {"weather_langgraph", "hello_world_a2a_langgraph_server", {"plain", "lm_invoker"}, "--port"},
           {"weather_langgraph", "hello_world_a2a_langgraph_client", {"plain"}, "--url"},
           {"weather_langgraph", "hello_world_a2a_langgraph_client_agent", {"plain", "lm_invoker"}, "--url"},
           {"weather_langgraph",
            "hello_world_a2a_langgraph_client_streaming",
            {"plain", "lm_invoker"},
            "--url"},
           {"weather_langchain", "hello_world_a2a_langchain_server", {"plain", "lm_invoker"}, "--port"},
           {"weather_langchain",
            "hello_world_a2a_langchain_client",
            {"plain", "lm_invoker", "agent", "streaming"},
            "--url"},
           {"weather_google_adk", "hello_world_a2a_google_adk_server", {"plain"}, "--port"},
           {"weather_google_adk",
            "hello_world_a2a_google_adk_client",
            {"plain", "agent", "streaming"},
            "--url"},
           {"reference", "hello_world_a2a_langchain_reference_server", {"plain"}, "--port"},
           {"reference", "hello_world_a2a_langchain_reference_client_streaming", {"plain"}, "--url"},
           {"langflow", "hello_world_a2a_langflow_server", {"plain"}, "--port"},
           {"langflow", "hello_world_a2a_langflow_client", {"plain"}, "--url"},
           {"tool_streaming", "hello_world_a2a_langgraph_server_tool_streaming", {"plain"}, "--port"},
           {"tool_streaming",
            "hello_world_a2a_langgraph_client_streaming_tool_streaming",
            {"plain"},
            "--url"},
       }) {
    SCOPED_TRACE(program.name);
    const OfflineRun run = run_direct(program_path(program.folder, program.name), {"--help"});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_THAT(run.out, HasSubstr(program.address_option));
    // If "Members:" is missing, find returns npos, which substr would answer with an exception.
    // Capping it at the size gives an empty string instead, and the checks below fail with the
    // output shown.
    const std::string members = run.out.substr(std::min(run.out.find("Members:"), run.out.size()));
    // The line feed, two spaces and trailing space tie the name to the start of its own line, so
    // "plain" inside a description or a longer name does not count.
    for (const std::string& member : program.members)
      EXPECT_THAT(members, HasSubstr("\n  " + member + " ")) << run;
  }
}

}  // namespace
}  // namespace examples_a2a_test
