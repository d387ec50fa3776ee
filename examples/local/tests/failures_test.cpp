// What the local examples do when something goes wrong: a bad command line, a real model without
// its key, a ".env" that supplies a key (to a program, and to the runner's choice of stand-ins),
// a model that fails, told in one line on standard error with its exit status while what the
// example printed before stays, and a model whose answer holds terminal escapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "examples/common/model_choice.hpp"
#include "examples/local/tests/offline_run.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/everything_server.hpp"

namespace examples_local_test {
namespace {

using ornil::fakes::FakeGoogleServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil_agents::examples::common::OFFLINE_API_KEY;

const std::string LANGGRAPH = program_path("langgraph", "hello_world_langgraph");
const std::string LANGCHAIN = program_path("langchain", "hello_world_langchain");
const std::string GOOGLE_ADK = program_path("google_adk", "hello_world_google_adk");
const std::string LANGGRAPH_MCP = program_path("langgraph_mcp", "hello_world_langgraph_mcp");
const std::string LANGCHAIN_MCP = program_path("langchain_mcp", "hello_world_langchain_mcp");
const std::string GOOGLE_ADK_MCP = program_path("google_adk_mcp", "hello_world_google_adk_mcp");

TEST(ExamplesLocalCommandLine, AnUnknownMemberOrABadOptionIsAUsageLineAndStatusTwo) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;  // empty: any one line naming the program
  };
  for (const Case& c : std::vector<Case>{
           {LANGGRAPH,
            {"streamed"},
            "hello_world_langgraph: unknown member 'streamed'; members: plain, stream, stream_lm_invoker "
            "(see --help)\n"},
           {LANGCHAIN, {"plain", "stream"}, ""},
           {GOOGLE_ADK, {"--no-such-option"}, ""},
       }) {
    const OfflineRun run = run_program(c.program, c.args);
    EXPECT_EQ(run.status, 2) << run;
    EXPECT_EQ(run.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

const std::vector<std::string> MCP_MEMBERS = {"http",       "http_stream", "sse",
                                              "sse_stream", "stdio",       "stdio_stream"};

TEST(ExamplesLocalCommandLine, HelpListsEveryMemberWithWhatItShows) {
  struct Case {
    std::string program;
    std::vector<std::string> members;
  };
  for (const Case& c : std::vector<Case>{
           {LANGGRAPH, {"plain", "stream", "stream_lm_invoker"}},
           {LANGCHAIN, {"plain", "lm_invoker", "stream", "stream_lm_invoker"}},
           {GOOGLE_ADK, {"plain", "stream"}},
           {program_path("langgraph_mcp", "hello_world_langgraph_mcp"), MCP_MEMBERS},
           {program_path("langchain_mcp", "hello_world_langchain_mcp"),
            {"http", "sse_stream", "stdio_stream", "multi_server"}},
           {program_path("google_adk_mcp", "hello_world_google_adk_mcp"), MCP_MEMBERS},
           {program_path("langgraph_tarvo", "hello_world_langgraph_tarvo"), {"plain", "twitter"}}}) {
    const OfflineRun run = run_program(c.program, {"--help"});
    EXPECT_EQ(run.status, 0) << run;
    for (const std::string& member : c.members)
      EXPECT_NE(run.out.find("\n  " + member + " "), std::string::npos) << member << "\n" << run.out;
    for (const char* option : {"--model-url", "--model", "--verbose"})
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

// Through the runner with DEMO_MODEL no model stand-in starts and the member takes that model:
// without its key, one line naming the variable, before anything is printed.
TEST(ExamplesLocalRealModel, WithoutItsKeyTheVariableIsNamedBeforeAnythingIsPrinted) {
  struct Case {
    std::vector<std::string> args;
    std::string model;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"hello_world_langgraph"},
            "openai/gpt-4.1",
            "hello_world_langgraph: no key for model 'openai/gpt-4.1': set OPENAI_API_KEY\n"},
           {{"hello_world_langgraph", "stream_lm_invoker"},
            "openai/gpt-4.1",
            "hello_world_langgraph: no key for model 'openai/gpt-4.1': set OPENAI_API_KEY\n"},
           {{"hello_world_langchain", "lm_invoker"},
            "anthropic/claude-3-5-sonnet-latest",
            "hello_world_langchain: no key for model 'anthropic/claude-3-5-sonnet-latest': set "
            "ANTHROPIC_API_KEY\n"},
           {{"hello_world_google_adk", "stream"},
            "gemini-2.0-flash",
            "hello_world_google_adk: no key for model 'google/gemini-2.0-flash': set GOOGLE_API_KEY\n"},
       }) {
    const OfflineRun run =
        run_offline(c.args, {{"DEMO_MODEL", c.model}, {"ANTHROPIC_API_KEY", std::nullopt}});
    EXPECT_EQ(run.status, 2) << run;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // A chat-model member takes OpenAI ids only, whatever key is set.
  const OfflineRun other =
      run_offline({"hello_world_langchain", "stream"},
                  {{"DEMO_MODEL", "anthropic/claude-3-5-sonnet-latest"}, {"ANTHROPIC_API_KEY", "a-key"}});
  EXPECT_EQ(other.status, 2) << other;
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err.rfind(
                "hello_world_langchain: a ChatOpenAI model takes an openai/ or openai-compatible/ id", 0),
            0u)
      << other.err;
  EXPECT_EQ(other.err.find("a-key"), std::string::npos);
}

// The two invoker stream members load the nearest ".env" first, its values replacing those already
// set; the other members read none.
TEST(ExamplesLocalRealModel, TheInvokerStreamsTakeTheKeyOfADotEnvOverTheEnvironments) {
  ServerThread<FakeModelServer> model;
  model->set_script(Script::from_file(LANGGRAPH_MODEL_SCRIPT));
  ornil::testing::TempDir reader;
  reader.write(".env", "OPENAI_COMPATIBLE_API_KEY=key-from-dotenv\n");
  const std::string compatible = "openai-compatible/gpt-4.1@" + model->base_url();
  for (const std::string& program : {LANGGRAPH, LANGCHAIN}) {
    model->clear_requests();
    const OfflineRun run =
        run_program(program, {"stream_lm_invoker", "--model", compatible},
                    {{"OPENAI_COMPATIBLE_API_KEY", "key-from-environment"}}, reader.path());
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, ARITHMETIC_ANSWER);
    ASSERT_FALSE(model->requests().empty());
    for (const auto& request : model->requests())
      EXPECT_EQ(request.headers.get("Authorization"), "Bearer key-from-dotenv");
  }
  const OfflineRun plain = run_program(LANGGRAPH, {"plain", "--model", compatible}, {}, reader.path());
  EXPECT_EQ(plain.status, 2) << plain;
  EXPECT_EQ(plain.err,
            "hello_world_langgraph: no key for model '" + compatible + "': set OPENAI_COMPATIBLE_API_KEY\n");
}

// The runner decides on each stand-in by a variable, which counts as set when the nearest .env
// assigns it, as it does for the programs: that stand-in does not start (a real key there never
// goes to one). Each program only shows its help, after the runner's decisions.
TEST(ExamplesRunOffline, AVariableOfTheNearestDotEnvCountsAsSetAndItsStandInDoesNotStart) {
  struct Case {
    std::string program;
    std::string dotenv;
    Env env;                        // exported besides
    std::set<std::string> started;  // the stand-ins' logs
  };
  const std::set<std::string> model_only{"fake_model_server.log"};
  for (const Case& c : std::vector<Case>{
           {"hello_world_langgraph", "DEMO_MODEL=openai/gpt-4o-mini\n", {}, {}},
           {"demo_memory_recall", "MEM0_API_KEY=m0-key-from-the-file\n", {}, model_only},
           {"hello_world_langchain_mcp_http_interactive", "TEST_HF_TOKEN=hf_from_the_file\n", {}, model_only},
           {"hello_world_tool_output_server",
            "OBJECT_STORAGE_URL=127.0.0.1:9\n",
            {{"TOOL_OUTPUT_STORAGE_TYPE", "object_storage"}},
            model_only},
           {"hello_world_sentry", "SENTRY_DSN=\n", {}, model_only},
           {"hello_world_langgraph_tarvo",
            "TARVO_API_BASE_URL=http://127.0.0.1:9\nTARVO_API_KEY=key\n",
            {},
            model_only},
       }) {
    SCOPED_TRACE(c.program);
    ornil::testing::TempDir reader;
    ornil::testing::TempDir logs;
    reader.write(".env", c.dotenv);
    Env env{{"MEM0_API_KEY", std::nullopt},
            {"TEST_HF_TOKEN", std::nullopt},
            {"TOOL_OUTPUT_STORAGE_TYPE", std::nullopt},
            {"OBJECT_STORAGE_URL", std::nullopt},
            {"SENTRY_DSN", std::nullopt},
            {"ORNIL_FAKES_LOG_DIR", logs.path().string()}};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const OfflineRun run = run_offline({c.program, "--help"}, env, reader.path());
    EXPECT_EQ(run.status, 0) << run;
    std::set<std::string> started;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path()))
      started.insert(entry.path().filename().string());
    EXPECT_EQ(started, c.started) << run;
  }
}

// The MCP stand-in the runner starts, the everything server, is told a port alone: the preloaded
// report_port.cjs has it listen on loopback, as every other server the runner starts, where its
// own listen(PORT) would take every interface.
TEST(ExamplesRunOffline, TheEverythingServerListensOnLoopbackAlone) {
  for (const char* mode : {"streamableHttp", "sse"}) {
    SCOPED_TRACE(mode);
    const ornil::testing::EverythingHttpServer server(mode);
    const std::string url = server.base_url();
    EXPECT_THAT(listening_addresses(url.substr(url.rfind(':') + 1)), ::testing::ElementsAre("0100007F"));
  }
}

const std::string LANGGRAPH_HEADER =
    "--- Agent: LangGraphArithmeticAgent ---\n" + ARITHMETIC_QUERY_LINE + "\n\nRunning arun...\n";

// A model that fails: the lines printed before stay, the program's line ends standard error and it
// exits 1; runs that report the failure in their output print it as the example does first.
TEST(ExamplesLocalFailingModel, TheLinesBeforeStayAndTheFailureIsTheLastLineWithStatusOne) {
  ServerThread<FakeModelServer> model;
  ServerThread<FakeGoogleServer> google;
  struct Case {
    const char* name;
    std::string program;
    std::string member;
    bool google;
    ScriptedReply reply;
    std::string out;  // exactly, or its beginning when out_prefix
    bool out_prefix;
    std::string err_line;  // the last line's beginning
  };
  ScriptedReply cut = ScriptedReply::text("Adding the numbers one by one now");
  cut.drop_after = 3;  // the role chunk and two words, then the connection is cut
  for (const Case& c : std::vector<Case>{
           {"a failed run", LANGGRAPH, "plain", false, ScriptedReply::error(400, "model refused"),
            LANGGRAPH_HEADER, false,
            "hello_world_langgraph: Agent 'LangGraphArithmeticAgent': Graph execution failed: "},
           {"a stream ending with its error", LANGGRAPH, "stream", false,
            ScriptedReply::error(400, "model refused"),
            "--- Agent: LangGraphArithmeticStreamAgent ---\n" + ARITHMETIC_QUERY_LINE +
                "\n\nRunning arun_stream...\n\n\n--- End of LangGraph Stream Example ---\n",
            false, "hello_world_langgraph: Streaming failed: "},
           {"a stream cut after some text", LANGCHAIN, "stream", false, cut, "Adding the ", false,
            "hello_world_langchain: Streaming failed: "},
           {"the blocking run", LANGCHAIN, "lm_invoker", false, ScriptedReply::error(400, "model refused"),
            "", false,
            "hello_world_langchain: Agent 'LangChainWeatherAgent': Error in sync 'run'. Original: "},
           {"the kit's result with an error", GOOGLE_ADK, "plain", true,
            ScriptedReply::error(400, "model refused"),
            "--- Agent: GoogleADKCalculator ---\n" + ARITHMETIC_QUERY_LINE +
                "\n\nRunning arun...\n[arun] Final Response: Error in agent execution: ",
            true, "hello_world_google_adk: Error in agent execution: "},
           {"the kit's stream with an error", GOOGLE_ADK, "stream", true,
            ScriptedReply::error(400, "model refused"),
            "--- Agent: GoogleADKStreamingCalculator ---\n" + ARITHMETIC_QUERY_LINE +
                "\n\nRunning arun_stream...\nStreaming response:\nError in streaming: ",
            true, "hello_world_google_adk: Error in streaming: "},
       }) {
    SCOPED_TRACE(c.name);
    if (c.google)
      google->push(c.reply);
    else
      model->push(c.reply);
    const std::string url = c.google ? google->base_url() : model->base_url();
    const OfflineRun run = run_program(c.program, {c.member, "--model-url", url});
    EXPECT_EQ(run.status, 1) << run;
    if (c.out_prefix) {
      EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run;
    } else {
      EXPECT_EQ(run.out, c.out) << run;
    }
    EXPECT_EQ(last_line(run.err).rfind(c.err_line, 0), 0u) << run;
    EXPECT_EQ(run.err.find(OFFLINE_API_KEY), std::string::npos) << "no key in the errors";
  }
  EXPECT_EQ(model->queued(), 0u);
  EXPECT_EQ(google->queued(), 0u);
}

// A model's answer holding terminal escapes (an OSC sequence that would retitle the window, split
// between two deltas, and a clear-screen sequence) reaches the terminal escaped, whole or streamed,
// in every member that prints it; the MCP programs' stdio members spawn their tool server and are
// answered without a tool call.
TEST(ExamplesLocalHostileModel, AnAnswersEscapeSequencesArePrintedEscaped) {
  ServerThread<FakeModelServer> model;
  ServerThread<FakeGoogleServer> google;
  ScriptedReply reply = ScriptedReply::text("The sum is 85 \x1b]0;pwned\x07\x1b[2J");
  reply.chunks = {"The sum is 85 \x1b", "]0;pwned\x07", "\x1b[2J"};
  const std::string shown = "The sum is 85 \\x1b]0;pwned\\x07\\x1b[2J";
  struct Case {
    std::string program;
    std::string member;
    bool google;
  };
  for (const Case& c : std::vector<Case>{{LANGGRAPH, "plain", false},
                                         {LANGGRAPH, "stream", false},
                                         {LANGGRAPH, "stream_lm_invoker", false},
                                         {LANGCHAIN, "plain", false},
                                         {LANGCHAIN, "lm_invoker", false},
                                         {LANGCHAIN, "stream", false},
                                         {LANGCHAIN, "stream_lm_invoker", false},
                                         {GOOGLE_ADK, "plain", true},
                                         {GOOGLE_ADK, "stream", true},
                                         {LANGGRAPH_MCP, "stdio", false},
                                         {LANGGRAPH_MCP, "stdio_stream", false},
                                         {LANGCHAIN_MCP, "stdio", false},
                                         {LANGCHAIN_MCP, "stdio_stream", false},
                                         {GOOGLE_ADK_MCP, "stdio", true},
                                         {GOOGLE_ADK_MCP, "stdio_stream", true}}) {
    SCOPED_TRACE(c.program + " " + c.member);
    if (c.google)
      google->push(reply);
    else
      model->push(reply);
    const std::string url = c.google ? google->base_url() : model->base_url();
    const OfflineRun run = run_program(c.program, {c.member, "--model-url", url});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_NE(run.out.find(shown), std::string::npos) << run;
    EXPECT_EQ(run.out.find_first_of("\x1b\x07"), std::string::npos) << run;
  }
  EXPECT_EQ(model->queued(), 0u);
  EXPECT_EQ(google->queued(), 0u);
}

TEST(ExamplesLocalFailingModel, ADownModelServerIsTheRunsErrorAfterTheLinesBefore) {
  const OfflineRun run = run_program(LANGGRAPH, {"plain", "--model-url", "http://127.0.0.1:1/v1"});
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.out, LANGGRAPH_HEADER);
  EXPECT_EQ(last_line(run.err).rfind(
                "hello_world_langgraph: Agent 'LangGraphArithmeticAgent': Graph execution failed: ", 0),
            0u)
      << run;
}

}  // namespace
}  // namespace examples_local_test
