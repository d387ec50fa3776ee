// The Langflow walkthrough as a reader runs it, through examples/run_offline on the Langflow
// stand-in and its five flows; and run directly against a stand-in of the test's own, whose flow
// lists and replies show the fallback flow, the listings that leave no flow to run, a failing
// stream and session, and a key the server refuses.
#include <gmock/gmock.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace examples_local_test {
namespace {

namespace rt = ornil::rt;
namespace fakes = ornil::fakes;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string SEPARATOR = std::string(50, '-') + "\n";
const std::string PROGRAM = "hello_world_langflow_agent";
const std::string KEY = "test-langflow-key";
const std::string FALLBACK = "fallback-flow";

// What the walkthrough prints once its agent has a flow that echoes its input.
const std::string ECHOED_RUNS =
    "Example 1: Regular execution\n"
    "Message 1: Echo: Hello, how are you?\n" +
    SEPARATOR +
    "Example 2: Regular streaming\n"
    "Streaming response:\n"
    "Echo: Hello, how are you?\n"
    "Stream completed\n"
    "\n" +
    SEPARATOR +
    "Example 3: Session management\n"
    "Message 1: Echo: My name is Alice\n"
    "Message 2: Echo: What's my name?\n"
    "Message 3 (new thread): Echo: What's my name?\n" +
    SEPARATOR + "Demo completed!\n";

// The program run directly on the test's own stand-in.
OfflineRun walkthrough(const std::string& base_url, const std::string& key = KEY) {
  return run_program(LANGFLOW_AGENT, {"--base-url", base_url, "--fallback-flow-id", FALLBACK},
                     {{"LANGFLOW_API_KEY", key}, {"LANGFLOW_BASE_URL", std::nullopt}});
}

std::string agent_lines(const std::string& flow_id, const std::string& base_url, const char* health) {
  return "Created agent: HelloWorldLangflow\nFlow ID: " + flow_id + "\nAPI Base URL: " + base_url +
         "\nTesting health check...\nAPI Health: " + health + "\n" + SEPARATOR;
}

class hello_world_langflow_agent : public ::testing::Test {
 protected:
  hello_world_langflow_agent() { fake->require_api_key(KEY); }

  fakes::ServerThread<fakes::FakeLangflowServer> fake;
};

// The five flows of the folder's flow file: the listing by id and name alone (the flows' stored
// settings stay off the screen), the third flow chosen, and its chat memory answering "What's my
// name?" from the first session run, not in the new thread.
TEST_F(hello_world_langflow_agent, walkthrough) {
  const OfflineRun run = run_offline({PROGRAM});
  ASSERT_EQ(run.status, 0) << run;
  const std::string id = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0";
  const std::string listing =
      "[{'id': '" + id + "1', 'name': 'Basic Prompting'}, {'id': '" + id +
      "2', 'name': 'Document Q&A'}, {'id': '" + id + "3', 'name': 'Memory Chatbot'}, " + "{'id': '" + id +
      "4', 'name': 'Vector Store RAG'}, {'id': '" + id + "5', 'name': 'Simple Agent'}]";
  const std::string expected = "Fetching available flows...\n" + listing +
                               "\n"
                               "Found 5 flows:\n"
                               "  1. Basic Prompting (ID: " +
                               id + "1)\n  2. Document Q&A (ID: " + id +
                               "2)\n  3. Memory Chatbot (ID: " + id + "3)\n  4. Vector Store RAG (ID: " + id +
                               "4)\n  5. Simple Agent (ID: " + id +
                               "5)\n"
                               "✅ Selected flow: Memory Chatbot (ID: " +
                               id + "3)\n" + SEPARATOR + agent_lines(id + "3", "BASE_URL", "✓ Healthy") +
                               "Example 1: Regular execution\n"
                               "Message 1: I'm doing well, thank you! How can I help you today?\n" +
                               SEPARATOR +
                               "Example 2: Regular streaming\n"
                               "Streaming response:\n"
                               "I'm doing well, thank you! How can I help you today?\n"
                               "Stream completed\n"
                               "\n" +
                               SEPARATOR +
                               "Example 3: Session management\n"
                               "Message 1: Nice to meet you, Alice! I'll remember your name.\n"
                               "Message 2: Your name is Alice.\n"
                               "Message 3 (new thread): I don't know your name yet. What is it?\n" +
                               SEPARATOR + "Demo completed!\n";
  EXPECT_EQ(std::regex_replace(run.out, std::regex("http://127\\.0\\.0\\.1:[0-9]+"), "BASE_URL"), expected);
  EXPECT_THAT(run.out, Not(HasSubstr("stored-flow-setting-offline")));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("offline-langflow-key")));
}

// Two flows: both listed, then the third is missing and the fallback flow runs, echoing. Every run
// goes to it; the two runs of the "conversation-" thread share its session, and every other run has
// a session of its own.
TEST_F(hello_world_langflow_agent, two_flows_fall_back) {
  fake->set_flows(rt::parse_json(R"([{"id": "a", "name": "Alpha", "data": {"secret": "hidden"}},
                                     {"id": "b", "name": "Beta"}])"));
  const OfflineRun run = walkthrough(fake->base_url());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out,
            "Fetching available flows...\n"
            "[{'id': 'a', 'name': 'Alpha'}, {'id': 'b', 'name': 'Beta'}]\n"
            "Found 2 flows:\n"
            "  1. Alpha (ID: a)\n"
            "  2. Beta (ID: b)\n"
            "❌ Error fetching flows: list index out of range\n"
            "Falling back to hardcoded flow ID...\n" +
                agent_lines(FALLBACK, fake->base_url(), "✓ Healthy") + ECHOED_RUNS);

  const std::vector<fakes::RecordedRequest> requests = fake->requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_THAT(requests[0].query, HasSubstr("remove_example_flows=true"));
  EXPECT_EQ(requests[1].path, "/health");
  std::vector<std::string> sessions;
  for (std::size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/api/v1/run/" + FALLBACK);
    sessions.push_back(requests[i].body.get("session_id").str());
  }
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  EXPECT_TRUE(std::regex_match(sessions[0], std::regex(uuid))) << sessions[0];
  EXPECT_TRUE(std::regex_match(sessions[1], std::regex(uuid))) << sessions[1];
  EXPECT_TRUE(std::regex_match(sessions[2], std::regex("conversation-" + uuid))) << sessions[2];
  EXPECT_EQ(sessions[3], sessions[2]);
  EXPECT_TRUE(std::regex_match(sessions[4], std::regex("new-conversation-" + uuid))) << sessions[4];
  EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), 4u);
}

// Listings that name no flow to run end the walkthrough there (exit 1); a short name, a missing
// id and records past the fifth stay within the listing's rules, and a record that is no mapping
// makes the fallback flow run.
TEST_F(hello_world_langflow_agent, listings) {
  struct Case {
    const char* name;
    const char* flows;
    std::string printed;  // standard output, whole when the walkthrough stops, else its start
    bool completes;
  };
  const std::string fetching = "Fetching available flows...\n";
  for (const Case& c : std::vector<Case>{
           {"no flows", "[]", fetching + "[]\n❌ No flows found!\n", false},
           {"the third without an id",
            R"([{"id": "a", "name": "A"}, {"id": "b"}, {"id": "", "name": "C"}, {"name": "D", "x": 1}])",
            fetching +
                "[{'id': 'a', 'name': 'A'}, {'id': 'b'}, {'id': '', 'name': 'C'}, {'name': 'D'}]\n"
                "Found 4 flows:\n  1. A (ID: a)\n  2. Unnamed (ID: b)\n  3. C (ID: )\n  4. D (ID: No ID)\n"
                "❌ Selected flow has no ID!\n",
            false},
           {"eight flows, the third unnamed",
            R"([{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}, {"id": "e"}, {"id": "f"}, {"id": "g"},
                {"id": "h"}])",
            fetching +
                "[{'id': 'a'}, {'id': 'b'}, {'id': 'c'}, {'id': 'd'}, {'id': 'e'}, {'id': 'f'}, {'id': 'g'}, "
                "{'id': 'h'}]\n"
                "Found 8 flows:\n  1. Unnamed (ID: a)\n  2. Unnamed (ID: b)\n  3. Unnamed (ID: c)\n"
                "  4. Unnamed (ID: d)\n  5. Unnamed (ID: e)\n"
                "✅ Selected flow: Unknown Flow (ID: c)\n" +
                SEPARATOR + agent_lines("c", fake->base_url(), "✓ Healthy"),
            true},
           {"a record that is no mapping", R"(["a", {"id": "b", "name": "B"}, {"id": "c", "name": "C"}])",
            fetching +
                "[<str>, {'id': 'b', 'name': 'B'}, {'id': 'c', 'name': 'C'}]\n"
                "Found 3 flows:\n"
                "❌ Error fetching flows: flow 1 is not a mapping but str\n"
                "Falling back to hardcoded flow ID...\n" +
                agent_lines(FALLBACK, fake->base_url(), "✓ Healthy"),
            true},
       }) {
    fake->set_flows(rt::parse_json(c.flows));
    const OfflineRun run = walkthrough(fake->base_url());
    if (c.completes) {
      EXPECT_EQ(run.status, 0) << c.name << "\n" << run;
      EXPECT_THAT(run.out, StartsWith(c.printed)) << c.name;
      EXPECT_THAT(run.out, EndsWith(ECHOED_RUNS)) << c.name;
    } else {
      EXPECT_EQ(run.status, 1) << c.name << "\n" << run;
      EXPECT_EQ(run.out, c.printed) << c.name;
      EXPECT_EQ(last_line(run.err), PROGRAM + ": no flow to run") << c.name;
    }
  }
}

// A stream that fails prints its error mapping as its last chunk, a session run that fails stops
// the session runs; the walkthrough still completes, then says what failed first (exit 1).
TEST_F(hello_world_langflow_agent, failed_stream_and_session) {
  fake->push(fakes::LangflowReply::json(rt::parse_json(R"([{"id": "a"}, {"id": "b"}, {"id": "c"}])")));
  fake->push(fakes::LangflowReply::json(rt::parse_json(R"({"status": "ok"})")));
  fake->push(fakes::LangflowReply::answer("Fine."));
  fake->push(fakes::LangflowReply::error(500, "the flow broke"));
  fake->push(fakes::LangflowReply::answer("Hello Alice."));
  fake->push(fakes::LangflowReply::error(500, "the flow broke again"));
  const OfflineRun run = walkthrough(fake->base_url());
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_THAT(run.out, HasSubstr("Message 1: Fine.\n" + SEPARATOR +
                                 "Example 2: Regular streaming\n"
                                 "Streaming response:\n"
                                 "{'error': \"Streaming failed: Server error '500 Internal Server Error'"));
  EXPECT_THAT(run.out, HasSubstr("'\"}\n\n" + SEPARATOR + "Example 3: Session management\n"));
  EXPECT_THAT(run.out,
              EndsWith("Message 1: Hello Alice.\n"
                       "Session Error: Agent 'HelloWorldLangflow': Execution failed: Server error '500 "
                       "Internal Server Error'\n" +
                       SEPARATOR + "Demo completed!\n"));
  EXPECT_THAT(last_line(run.err), StartsWith(PROGRAM + ": Streaming failed: Server error '500"));
}

// A key the server refuses: the listing fails (the fallback flow), the health check says so, and
// the plain run's error ends the program. Neither the key nor the base URL's user-info is shown.
TEST_F(hello_world_langflow_agent, wrong_key) {
  const std::string base_url = fake->base_url();
  const std::string with_user_info =
      "http://reader:url-secret@" + base_url.substr(std::string("http://").size());
  const OfflineRun run = walkthrough(with_user_info, "wrong-key");
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_THAT(run.out, StartsWith("Fetching available flows...\n❌ Error fetching flows: Client error '403"));
  EXPECT_THAT(run.out,
              EndsWith("Falling back to hardcoded flow ID...\n" +
                       agent_lines(FALLBACK, base_url, "✗ Unhealthy") + "Example 1: Regular execution\n"));
  EXPECT_THAT(last_line(run.err),
              StartsWith(PROGRAM + ": Agent 'HelloWorldLangflow': Execution failed: Client error '403"));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("wrong-key")));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("url-secret")));
}

// The key and the base URL may come from ".env" in the working directory; a variable already set
// wins over the file.
TEST_F(hello_world_langflow_agent, settings_from_dotenv) {
  ornil::testing::TempDir cwd;
  cwd.write(".env", "LANGFLOW_API_KEY=" + KEY + "\nLANGFLOW_BASE_URL=" + fake->base_url() + "\n");
  const Env no_settings{{"LANGFLOW_API_KEY", std::nullopt}, {"LANGFLOW_BASE_URL", std::nullopt}};
  const OfflineRun from_file =
      run_program(LANGFLOW_AGENT, {"--fallback-flow-id", FALLBACK}, no_settings, cwd.path());
  EXPECT_EQ(from_file.status, 0) << from_file;
  EXPECT_THAT(from_file.out, HasSubstr(agent_lines(FALLBACK, fake->base_url(), "✓ Healthy") + ECHOED_RUNS));

  const OfflineRun overridden = run_program(
      LANGFLOW_AGENT, {}, {{"LANGFLOW_API_KEY", "set-key"}, {"LANGFLOW_BASE_URL", std::nullopt}}, cwd.path());
  EXPECT_EQ(overridden.status, 1) << overridden;
  EXPECT_THAT(overridden.out, HasSubstr("❌ Error fetching flows: Client error '403"));
}

TEST_F(hello_world_langflow_agent, no_key) {
  const OfflineRun run =
      run_program(LANGFLOW_AGENT, {"--base-url", "http://127.0.0.1:9"}, {{"LANGFLOW_API_KEY", std::nullopt}});
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.out, "Fetching available flows...\n");
  EXPECT_EQ(last_line(run.err),
            PROGRAM + ": LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
}

}  // namespace
}  // namespace examples_local_test
