// The Google format server's script rules and the server as a program, spoken to with the
// runtime's HTTP client as the model library's Google invoker speaks.
#include "tests/fakes/fake_google_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/http/client.hpp"
#include "runtime/value/json.hpp"
#include "tests/runtime/http_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil::fakes {
namespace {

using rt::testing::run;

rt::Value user_text(const std::string& text) {
  return rt::make_map({{"role", "user"}, {"parts", rt::make_list({rt::make_map({{"text", text}})})}});
}
// The arguments are empty because no rule in these tests looks at them.
rt::Value model_call(const std::string& name) {
  return rt::make_map(
      {{"role", "model"},
       {"parts", rt::make_list({rt::make_map(
                     {{"functionCall", rt::make_map({{"name", name}, {"args", rt::make_map()}})}})})}});
}
// Builds a single part, not a turn, so that responses() can put several parallel results into one
// entry.
rt::Value function_response(const std::string& name, rt::Value response) {
  return rt::make_map(
      {{"functionResponse", rt::make_map({{"name", name}, {"response", std::move(response)}})}});
}
// A "user" entry carrying these function responses, as the invoker sends a tool turn.
rt::Value responses(std::vector<rt::Value> parts) {
  return rt::make_map({{"role", "user"}, {"parts", rt::Value(rt::List(parts.begin(), parts.end()))}});
}
// The {"result": text} form, which rules match by its plain text. A response of another shape is
// matched by its JSON, quotes and all.
rt::Value result(const std::string& text) { return rt::make_map({{"result", text}}); }

// Reads the first part of the first candidate, so it suits replies that have content: the server
// puts the text before the function calls.
std::string answer_text(const rt::HttpResponse& response) {
  const rt::Value body = rt::parse_json(response.body);
  return body.get("candidates")
      .as_list()
      .at(0)
      .get("content")
      .get("parts")
      .as_list()
      .at(0)
      .get("text")
      .as_text();
}

// Has no catch-all rule, so the program's answer "Sunny." can only come from the "forecast" match.
constexpr const char* kForecastScript =
    R"({"rules": [{"contains": "forecast", "reply": {"content": "Sunny."}}]})";

// The order matters, as the first matching rule answers. The third rule catches tool turns that
// the first two miss and so keeps them from the fourth, which has no "after_tool" and is meant for
// a user turn following a tool result. The second rule's text has no space after the colon because
// it is compared with compact JSON.
constexpr const char* kRules = R"({"rules": [
  {"after_tool": true, "tool_result_contains": "28°C and 32°C", "reply": {"content": "Sunny, 28°C to 32°C."}},
  {"after_tool": true, "tool_result_contains": "\"humidity\":\"65%\"", "reply": {"content": "Humid."}},
  {"after_tool": true, "reply": {"content": "The tool said nothing useful."}},
  {"tool_result_contains": "28°C", "reply": {"content": "Asked again after the forecast."}},
  {"reply": {"content": "No tool yet."}}
]})";

// Serves kRules from a server inside the test process. Server and requests share one io_context:
// the server takes its executor from it and run() is given the same one for each request.
class FakeGoogleServerTest : public ::testing::Test {
 protected:
  FakeGoogleServerTest() : server(io.get_executor()) {
    server.start();
    server.set_script(Script::from_value(rt::parse_json(kRules)));
  }

  // Sends the turns alone, with no tools or system instruction. The tests that need those fields
  // build their own body.
  rt::HttpResponse generate(std::vector<rt::Value> contents) {
    const rt::Value body =
        rt::make_map({{"contents", rt::Value(rt::List(contents.begin(), contents.end()))}});
    rt::Headers headers{{"Content-Type", "application/json"}};
    return run(io,
               client.request({"POST", server.base_url() + "/v1beta/models/gemini-2.0-flash:generateContent",
                               headers, rt::dump_json(body)}));
  }

  // Declared before the server, which uses its executor: members are destroyed in reverse order,
  // so the context outlives the server.
  boost::asio::io_context io;
  FakeGoogleServer server;
  rt::HttpClient client;
};

// The answer after a function call can say what the functions gave: the newest entry's function
// responses are tested, a text result by its text, any other response by its compact JSON.
TEST_F(FakeGoogleServerTest, ScriptRulesAnswerByTheNewestFunctionResponses) {
  // Contains both "28°C and 32°C" and "28°C", so it can satisfy the first rule as well as the
  // fourth, depending on where in the conversation it stands.
  const rt::Value forecast =
      result("Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C");
  // Has no "result" key, so it is matched by its JSON, where "humidity":"65%" appears as the
  // second rule writes it. Its 25°C keeps it clear of the rules about 28°C.
  const rt::Value weather = rt::make_map(
      {{"location", "Tokyo"},
       {"weather",
        rt::make_map({{"temperature", "25°C"}, {"conditions", "Clear skies"}, {"humidity", "65%"}})}});
  struct Case {
    const char* name;
    std::vector<rt::Value> contents;
    const char* answer;
  };
  // In the third case the older response holds the forecast but the newest says "unknown day", so
  // the first two rules fail and the third answers. In the fourth case both stand in one entry,
  // and the forecast matches although it is not the last part. In the fifth a user text follows,
  // so the "after_tool" rules are out and the fourth rule still finds 28°C in the earlier
  // response.
  for (const Case& c : std::vector<Case>{
           {"a text result",
            {user_text("forecast?"), model_call("get_weather_forecast"),
             responses({function_response("get_weather_forecast", forecast)})},
            "Sunny, 28°C to 32°C."},
           {"a mapping, by its JSON",
            {user_text("weather?"), model_call("get_weather"),
             responses({function_response("get_weather", weather)})},
            "Humid."},
           {"the newest of two turns",
            {user_text("forecast?"), model_call("get_weather_forecast"),
             responses({function_response("get_weather_forecast", forecast)}),
             model_call("get_weather_forecast"),
             responses({function_response("get_weather_forecast", result("unknown day"))})},
            "The tool said nothing useful."},
           {"any of parallel responses, whichever came last",
            {user_text("forecast?"), model_call("get_weather_forecast"),
             responses({function_response("get_weather_forecast", forecast),
                        function_response("get_weather_forecast", result("unknown day"))})},
            "Sunny, 28°C to 32°C."},
           {"a user turn after the response",
            {user_text("forecast?"), model_call("get_weather_forecast"),
             responses({function_response("get_weather_forecast", forecast)}), user_text("and tomorrow?")},
            "Asked again after the forecast."},
           {"no response yet", {user_text("forecast?")}, "No tool yet."},
       }) {
    const rt::HttpResponse response = generate(c.contents);
    // Stops here on an error status, since an error body has no candidates for answer_text() to
    // read.
    ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
    EXPECT_EQ(answer_text(response), c.answer) << c.name;
  }
}

// One script for kit agents with different functions: a rule may ask for a declared function.
TEST_F(FakeGoogleServerTest, ScriptRulesAnswerByTheFunctionsDeclared) {
  // Replaces the fixture's rules for this test. The second rule has no condition, so a request
  // that misses the first is still answered with 200.
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"offers_tool": "sum_numbers", "reply": {"content": "With sum_numbers."}},
    {"reply": {"content": "With neither."}}
  ]})")));
  // Puts all the names into one tool entry, each as a declaration with nothing but a name, which
  // is all the server reads from it.
  auto declaring = [](std::vector<const char*> names) {
    rt::List declarations;
    for (const char* name : names) declarations.push_back(rt::make_map({{"name", name}}));
    return rt::make_list({rt::make_map({{"functionDeclarations", rt::Value(std::move(declarations))}})});
  };
  // The first case puts the wanted name second, so looking at the first declaration alone would
  // fail. The last case, a null value, stands for a request without tools.
  for (const auto& [tools, answer] : std::vector<std::pair<rt::Value, const char*>>{
           {declaring({"add_numbers", "sum_numbers"}), "With sum_numbers."},
           {declaring({"add_numbers"}), "With neither."},
           {rt::Value(), "With neither."}}) {
    rt::Value body = rt::make_map({{"contents", rt::make_list({user_text("the sum?")})}});
    // Leaves the key out altogether instead of sending "tools": null.
    if (!tools.is_null()) body.as_map().set("tools", tools);
    const rt::HttpResponse response =
        run(io, client.request({"POST", server.base_url() + "/v1beta/models/gemini-2.0-flash:generateContent",
                                rt::Headers{{"Content-Type", "application/json"}}, rt::dump_json(body)}));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(answer_text(response), answer);
  }
}

// Kit agents asked the same question under different instructions: the system instruction.
TEST_F(FakeGoogleServerTest, ScriptRulesTestTheSystemInstruction) {
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"system_contains": ["weather", "agent"], "contains": ["weather", "Jakarta"], "reply": {"content": "The weather agent."}},
    {"reply": {"content": "Another agent."}}
  ]})")));
  // The user text is the same in each case and contains both "weather" and "Jakarta", so the
  // system instruction alone decides. "You are a weather agent." holds both words the first rule
  // wants; the other instruction holds neither, and the null case sends none.
  for (const auto& [system, answer] :
       std::vector<std::pair<const char*, const char*>>{{"You are a weather agent.", "The weather agent."},
                                                        {"You are a helpful assistant.", "Another agent."},
                                                        {nullptr, "Another agent."}}) {
    rt::Value body = rt::make_map({{"contents", rt::make_list({user_text("The weather in Jakarta?")})}});
    // The instruction is an entry with parts, like a turn but without a role; the server reads
    // just its parts.
    if (system != nullptr)
      body.as_map().set("systemInstruction",
                        rt::make_map({{"parts", rt::make_list({rt::make_map({{"text", system}})})}}));
    const rt::HttpResponse response =
        run(io, client.request({"POST", server.base_url() + "/v1beta/models/gemini-2.0-flash:generateContent",
                                rt::Headers{{"Content-Type", "application/json"}}, rt::dump_json(body)}));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(answer_text(response), answer);
  }
}

// The turns before the last user turn with text are the history; a tool result travels in a user
// turn and does not end it.
TEST_F(FakeGoogleServerTest, ScriptRulesTestTheTurnsBeforeTheLastUserText) {
  // In the last case the first two rules both fit, so the "after_tool" rule has to come first for
  // its reply to be the one given.
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"after_tool": true, "history_contains": "I am Alice", "reply": {"content": "Alice, after the tool."}},
    {"contains": "my name", "history_contains": ["I am Alice", "Hello Alice"], "reply": {"content": "Alice."}},
    {"reply": {"content": "Who knows."}}
  ]})")));
  auto model_text = [](const char* text) {
    return rt::make_map({{"role", "model"}, {"parts", rt::make_list({rt::make_map({{"text", text}})})}});
  };
  // The response is an empty map, so this turn can affect the outcome only by being a tool turn,
  // not by what it says.
  const rt::Value tool_result = rt::make_map(
      {{"role", "user"},
       {"parts",
        rt::make_list({rt::make_map(
            {{"functionResponse", rt::make_map({{"name", "lookup"}, {"response", rt::make_map()}})}})})}});
  const rt::Value tool_call = rt::make_map(
      {{"role", "model"},
       {"parts", rt::make_list({rt::make_map(
                     {{"functionCall", rt::make_map({{"name", "lookup"}, {"args", rt::make_map()}})}})})}});
  for (const auto& [contents, answer] : std::vector<std::pair<rt::Value, const char*>>{
           {rt::make_list(
                {user_text("I am Alice"), model_text("Hello Alice"), user_text("What is my name?")}),
            "Alice."},
           {rt::make_list({user_text("What is my name?"), model_text("I am Alice. Hello Alice")}),
            "Who knows."},
           {rt::make_list({user_text("I am Alice"), model_text("Hello Alice"), user_text("What is my name?"),
                           tool_call, tool_result}),
            "Alice, after the tool."}}) {
    const rt::Value body = rt::make_map({{"contents", contents}});
    const rt::HttpResponse response =
        run(io, client.request({"POST", server.base_url() + "/v1beta/models/gemini-2.0-flash:generateContent",
                                rt::Headers{{"Content-Type", "application/json"}}, rt::dump_json(body)}));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(answer_text(response), answer);
  }
}

// The program: serves the script on the port it was given and says where, in the form the model
// library's Google credentials take as their base URL.
TEST(FakeGoogleServerProgram, ServesItsScriptAndSaysWhere) {
  // Declared before the program that reads the script from it, so the directory is removed only
  // after the program object is gone.
  ornil::testing::TempDir dir;
  const std::string script = dir.write("script.json", kForecastScript).string();
  // Port 0 lets the system pick a free port, so runs side by side do not collide; the address to
  // use is the one the program reports.
  ornil::testing::ListeningServer program(FAKE_GOOGLE_SERVER,
                                          {"--host", "127.0.0.1", "--port", "0", "--script", script});
  const std::string& base_url = program.url();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // It is an assertion because the request below needs a usable address.
  ASSERT_EQ(base_url.rfind("http://127.0.0.1:", 0), 0u) << base_url;
  EXPECT_EQ(base_url.find('/', std::string("http://").size()), std::string::npos)
      << "a bare origin: " << base_url;

  // Drives the client only; the server runs in its own process.
  boost::asio::io_context io;
  rt::HttpClient client;
  const rt::Value body = rt::make_map({{"contents", rt::make_list({user_text("forecast?")})}});
  const rt::HttpResponse response =
      run(io, client.request({"POST", base_url + "/v1beta/models/gemini-2.0-flash:generateContent",
                              rt::Headers{{"Content-Type", "application/json"}}, rt::dump_json(body)}));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(answer_text(response), "Sunny.");

  // Nothing has written missing.json to the new directory, so the script path is certain not to
  // exist.
  ornil::testing::ChildProcess refused(FAKE_GOOGLE_SERVER,
                                       {"--script", (dir.path() / "missing.json").string()},
                                       {.cwd = {}, .env = {}, .capture_stderr = true});
  // Output is read to its end before waiting, as a child that fills its pipe would block and never
  // exit.
  refused.read_all();
  EXPECT_NE(refused.wait(), 0) << "a script that cannot be read stops the program";
}

}  // namespace
}  // namespace ornil::fakes
