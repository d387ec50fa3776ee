// The Langflow server's scripted flows and the server as a program with a flow file, spoken to with
// the runtime's HTTP client as the Langflow client speaks.
#include "tests/fakes/fake_langflow_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/http/client.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/runtime/http_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil::fakes {
namespace {

using rt::testing::run;

// The same rules twice: the flow that keeps history can answer from an earlier message of the
// session, the other never can.
constexpr const char* kFlows = R"([
  {"id": "memory", "name": "Memory Chatbot", "data": {"nodes": []}, "keeps_history": true,
   "replies": [{"contains": "What's my name?", "history_contains": "My name is Alice", "answer": "Alice."},
               {"contains": "What's my name?", "answer": "I don't know."},
               {"answer": "Noted."}]},
  {"id": "forgetful", "name": "Forgetful Chatbot",
   "replies": [{"contains": "What's my name?", "history_contains": "My name is Alice", "answer": "Alice."},
               {"contains": "What's my name?", "answer": "I don't know."}]},
  {"name": "Listed only"}
])";

// An empty session_id leaves the field out of the body altogether, so the step with session ""
// below tests a run that names no session, not one whose session is the empty text.
rt::Value run_body(const std::string& input, const std::string& session_id) {
  rt::Value body = rt::make_map({{"output_type", "chat"}, {"input_type", "chat"}, {"input_value", input}});
  if (!session_id.empty()) body.as_map().set("session_id", session_id);
  return body;
}

// The text a run's reply answers with: along the answer path, or the streamed add_message line's.
std::string answer_of(const rt::HttpResponse& response, bool stream) {
  // A streamed body holds one JSON event per line, and only the first line is parsed. Without a
  // newline, find() gives npos and substr() takes the whole body.
  if (stream) {
    const rt::Value first = rt::parse_json(response.body.substr(0, response.body.find('\n')));
    return first.get("data").get("text").as_text();
  }
  const rt::Value run = rt::parse_json(response.body).get("outputs").as_list().at(0);
  return run.get("outputs").as_list().at(0).get("results").get("message").get("text").as_text();
}

// The server is built on the executor of io and the client's requests are run on the same io, so
// the fixture itself starts no thread. GoogleTest builds a new fixture for each test, so flows and
// histories set in one test do not reach the next.
class FakeLangflowServerTest : public ::testing::Test {
 protected:
  FakeLangflowServerTest() : server(io.get_executor()) { server.start(); }

  rt::HttpResponse get(const std::string& path) {
    return run(io, client.request({"GET", server.base_url() + path, {}, ""}));
  }
  std::string ask(const std::string& flow, const std::string& session_id, const std::string& input,
                  bool stream = false) {
    const rt::HttpResponse response = run(
        io,
        client.request({"POST", server.base_url() + "/api/v1/run/" + flow + (stream ? "?stream=true" : ""),
                        rt::Headers{{"Content-Type", "application/json"}},
                        rt::dump_json(run_body(input, session_id))}));
    // EXPECT does not leave the function, so a wrong status is reported with the body and the body
    // is then still read as an answer.
    EXPECT_EQ(response.status, 200) << response.body;
    return answer_of(response, stream);
  }

  // Declared before the server because the server's constructor takes its executor. Members are
  // destroyed in reverse order, so io also outlives the server and the client.
  boost::asio::io_context io;
  FakeLangflowServer server;
  rt::HttpClient client;
};

// The listing shows the records without the rules; each run is answered by its flow's first rule
// that holds, a rule on the history only from earlier messages of the same session of a flow that
// keeps one, whether the run is streamed or not.
TEST_F(FakeLangflowServerTest, ScriptedFlowsAnswerByTheirRulesAndEachSessionsHistory) {
  // The fixture has already started the server, so this replaces the flows while it is serving.
  server.set_scripted_flows(rt::parse_json(kFlows));
  // "keeps_history" and "replies" are gone from the records, while "data" and the record without
  // an id come back as they were given.
  EXPECT_EQ(rt::parse_json(get("/api/v1/flows/").body),
            rt::parse_json(R"([{"id": "memory", "name": "Memory Chatbot", "data": {"nodes": []}},
                               {"id": "forgetful", "name": "Forgetful Chatbot"}, {"name": "Listed only"}])"));

  struct Step {
    const char* flow;
    const char* session;
    const char* input;
    bool stream;
    const char* answer;
  };
  // The order matters, since the runs of one session build its history. In "memory", s1 first asks
  // with no history and gets the second rule; "My name is Alice" contains no question and falls to
  // the third, "Noted."; asking again now finds the name in the history and gets the first.
  // Session s2 and the run without a session see none of that. "forgetful" has no rule without a
  // condition, so a message that fits no rule is echoed, as is one to a flow that is not listed.
  for (const Step& step : std::vector<Step>{
           {"memory", "s1", "What's my name?", false, "I don't know."},
           {"memory", "s1", "My name is Alice", false, "Noted."},
           {"memory", "s1", "What's my name?", false, "Alice."},
           {"memory", "s1", "What's my name?", true, "Alice."},
           {"memory", "s2", "What's my name?", false, "I don't know."},
           {"memory", "", "What's my name?", false, "I don't know."},
           {"forgetful", "s1", "My name is Alice", false, "Echo: My name is Alice"},
           {"forgetful", "s1", "What's my name?", false, "I don't know."},
           {"not-listed", "s1", "What's my name?", false, "Echo: What's my name?"},
       }) {
    EXPECT_EQ(ask(step.flow, step.session, step.input, step.stream), step.answer)
        << step.flow << " / " << step.session << " / " << step.input;
  }

  // New flows forget every history.
  server.set_scripted_flows(rt::parse_json(kFlows));
  // This same question in s1 was answered "Alice." before the flows were set again.
  EXPECT_EQ(ask("memory", "s1", "What's my name?"), "I don't know.");
}

// Each list is refused as a whole, so the flows the server began with must still be there after
// all the cases.
TEST_F(FakeLangflowServerTest, RefusesFlowsItCannotUseAndKeepsItsOwn) {
  struct Case {
    const char* flows;
    const char* error;
  };
  // Each error is a part of the message to be found, not the whole of it. A record without an id
  // is refused here because it keeps history; kFlows has one with neither replies nor history,
  // which is accepted.
  for (const Case& c : std::vector<Case>{
           {R"({"id": "a"})", "the flows must be a list of flow records, got dict"},
           {R"(["a"])", "flow 0: flow Value form must be a dict, got str"},
           {R"([{"id": "a", "keeps_history": "yes"}])",
            "flow 0: flow field 'keeps_history' must be bool, got str"},
           {R"([{"id": "a", "replies": {"answer": "Hi"}}])",
            "flow 0: flow field 'replies' must be list, got dict"},
           {R"([{"id": "a", "replies": [{"contains": "Hi"}]}])",
            "item 0: reply is missing the field 'answer'"},
           {R"([{"id": "a", "replies": [{"answer": "Hi", "contain": "Hi"}]}])",
            "reply has no field 'contain'"},
           {R"([{"id": "a", "replies": [{"answer": 5}]}])", "reply field 'answer' must be str, got int"},
           {R"([{"name": "no id", "keeps_history": true}])",
            "a flow with replies or history needs a text 'id'"},
           {R"([{"id": "a", "replies": [{"answer": "Hi"}]}, {"id": "a", "keeps_history": true}])",
            "flow 1: another flow has the id 'a'"},
       }) {
    // The failure line is reached only when nothing was thrown. An exception that is not an
    // rt::Error passes this catch and fails the test.
    try {
      server.set_scripted_flows(rt::parse_json(c.flows));
      ADD_FAILURE() << "taken: " << c.flows;
    } catch (const rt::Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(rt::parse_json(get("/api/v1/flows/").body).as_list().at(0).get("id"), rt::Value("echo"));
  // The last case has a usable first flow "a" that would answer "Hi". The echo shows that it was
  // not taken before the duplicate id was found.
  EXPECT_EQ(ask("a", "s1", "Hi"), "Echo: Hi");
}

TEST(FakeLangflowServerProgram, ServesItsFlowFile) {
  ornil::testing::TempDir dir;
  const std::string flows = dir.write("flows.json", kFlows).string();
  {
    // The inner block ends this program's object before the second program is started below.
    ornil::testing::ListeningServer program(FAKE_LANGFLOW_SERVER, {"--api-key", "k", "--flows", flows});
    boost::asio::io_context io;
    rt::HttpClient client;
    const rt::HttpResponse listing = run(
        io, client.request({"GET", program.url() + "/api/v1/flows/", rt::Headers{{"x-api-key", "k"}}, ""}));
    // ASSERT leaves the test here, because the checks that follow need a listing that was served.
    ASSERT_EQ(listing.status, 200) << listing.body;
    EXPECT_EQ(rt::parse_json(listing.body).as_list().size(), 3u);
    const rt::HttpResponse answer =
        run(io, client.request({"POST", program.url() + "/api/v1/run/memory",
                                rt::Headers{{"Content-Type", "application/json"}, {"x-api-key", "k"}},
                                rt::dump_json(run_body("Hello", "s1"))}));
    // "Hello" contains neither question, so the third rule of "memory", which has no condition,
    // answers.
    EXPECT_EQ(answer_of(answer, false), "Noted.");
  }

  // The file exists and is valid JSON, so it passes the command line's ExistingFile check and is
  // refused only when the flows are read: its one reply has no "answer".
  const std::string bad = dir.write("bad.json", R"([{"id": "a", "replies": [{}]}])").string();
  ornil::testing::ChildProcess refused(FAKE_LANGFLOW_SERVER, {"--flows", bad},
                                       {.cwd = {}, .env = {}, .capture_stderr = true});
  // Standard output stays empty because the program stops before it would print its "listening on"
  // line.
  EXPECT_EQ(refused.read_all(), "");
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.read_all_stderr().find("fake_langflow_server: the flow file " + bad), std::string::npos);
}

}  // namespace
}  // namespace ornil::fakes
