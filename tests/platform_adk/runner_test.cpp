// The runner against the Google format fake over loopback: turns, tools, sessions, credential
// requests, transfers and the failures a reader sees.
#include <gtest/gtest.h>

#include "runtime/async/sync.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/text/utf8.hpp"
#include "tests/platform_adk/adk_support.hpp"

namespace {

using namespace adk_test;

// Drives whole runs through the runner and checks both sides of them: the events the reader gets
// and the requests the fake received. A run alternates between model calls and tool calls until
// the model answers without a call, a credential is requested or something throws; a transfer lets
// a sub-agent carry on the same run. The script has to be set before the run starts, as it decides
// the model's replies. History lives in the fixture's session service, so a second ask on the same
// session sends the earlier turns along.
const char* kWeatherScript = R"({"rules": [
  {"contains": "weather", "reply": {"tool_calls": [{"id": "x", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
  {"contains": "weather", "after_tool": true, "reply": {"content": "It is sunny in Paris."}},
  {"reply": {"content": "Hello again."}}]})";

TEST_F(AdkTest, ATurnRunsTheCalledToolThenAnswersAndTheModelSeesInstructionToolsTemperatureAndResponse) {
  // The first weather rule answers the question with a call, the after_tool rule answers once the
  // tool's response is in the conversation, and the last rule takes what the others leave.
  script(kWeatherScript);
  const std::vector<adk::Event> events = ask(make_agent({weather_tool()}), "weather in Paris?");

  // The call, the tool's response and the answer; the user's message goes into the session but is
  // not handed to the reader.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(parts_of(events[0]), (std::vector<std::string>{"call:get_weather"}));
  EXPECT_EQ(parts_of(events[1]), (std::vector<std::string>{"response:get_weather"}));
  EXPECT_EQ(parts_of(events[2]), (std::vector<std::string>{"text:It is sunny in Paris."}));
  // The tool's response is the agent's event too, although the model receives it under the user
  // role.
  for (const adk::Event& event : events) EXPECT_EQ(event.author, "helper");
  EXPECT_EQ(events[0].invocation_id, events[2].invocation_id);
  EXPECT_FALSE(events[0].is_final_response());
  EXPECT_FALSE(events[1].is_final_response());
  EXPECT_TRUE(events[2].is_final_response());
  const adk::FunctionCall call = events[0].function_calls().at(0);
  EXPECT_EQ(call.args, (rt::Map{{"city", "Paris"}}));
  const adk::FunctionResponse response = events[1].function_responses().at(0);
  // The response repeats its call's id, which is how a reader pairs the two.
  EXPECT_EQ(response.id, call.id);
  // A tool result that is not a map is wrapped under the key result.
  EXPECT_EQ(response.response, (rt::Map{{"result", "Sunny in Paris"}}));

  const auto requests = fake->requests();
  // One request brings the call, the second the answer after the tool has run.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-test:generateContent");
  EXPECT_EQ(requests[0].body.get("systemInstruction"),
            rt::parse_json(R"({"parts": [{"text": "Answer briefly."}]})"));
  EXPECT_EQ(requests[0].body.get("generationConfig"), rt::parse_json(R"({"temperature": 0.2})"));
  EXPECT_EQ(requests[0].body.get("tools"),
            rt::parse_json(R"([{"functionDeclarations": [{"name": "get_weather",
      "description": "Facts about a city.", "parameters": {"type": "object", "properties": {"city": {"type": "string"}},
      "required": ["city"]}}]}])"));
  // The second request carries the whole conversation again: the question, the call under the
  // model role and the result under the user role. The call's id is not sent.
  EXPECT_EQ(requests[1].body.get("contents"), rt::parse_json(R"([
    {"role": "user", "parts": [{"text": "weather in Paris?"}]},
    {"role": "model", "parts": [{"functionCall": {"name": "get_weather", "args": {"city": "Paris"}}}]},
    {"role": "user", "parts": [{"functionResponse": {"name": "get_weather", "response": {"result": "Sunny in Paris"}}}]}])"));
}

TEST_F(AdkTest, ASessionUsedAgainContinuesItsConversationAndAnotherStartsAfresh) {
  script(kWeatherScript);
  auto agent = make_agent({weather_tool()});
  ask(agent, "weather in Paris?");
  ask(agent, "thanks");
  ask(agent, "hi", "s-2");

  const auto requests = fake->requests();
  // Two requests for the weather turn and one each for "thanks" and "hi".
  ASSERT_EQ(requests.size(), 4u);
  const rt::List& second_turn = requests[2].body.get("contents").as_list();
  // The question, the call, the response and the answer of the first turn, then the new message.
  ASSERT_EQ(second_turn.size(), 5u);
  EXPECT_EQ(second_turn[3],
            rt::parse_json(R"({"role": "model", "parts": [{"text": "It is sunny in Paris."}]})"));
  EXPECT_EQ(second_turn[4], rt::parse_json(R"({"role": "user", "parts": [{"text": "thanks"}]})"));
  EXPECT_EQ(requests[3].body.get("contents").as_list().size(), 1u);
  // The user's messages are stored as events: four for the first turn (message, call, response,
  // answer) and two for the second (message, answer).
  EXPECT_EQ(service->events(service->get_session("app", "user", "s-1")).size(), 6u);
}

TEST_F(AdkTest, TheCallsOfOneTurnRunConcurrentlyAndRespondInTheCallsOrder) {
  script(R"({"rules": [
    {"contains": "both", "reply": {"tool_calls": [{"id": "a", "name": "waits", "arguments": {"city": "A"}},
                                                  {"id": "b", "name": "signals", "arguments": {"city": "B"}}]}},
    {"after_tool": true, "reply": {"content": "done"}}]})");
  // Both tool bodies capture this pointer by value, so the event lives as long as either of them
  // needs it.
  auto signal = std::make_shared<rt::Event>();
  auto waits = std::make_shared<adk::FunctionTool>(city_function(
      "waits", [signal](rt::Map, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
        // Ends only when the other call has started: a runner running calls one after another
        // would time out here.
        co_await rt::wait_for(signal->wait(), 5.0);
        co_return rt::Value("waited");
      }));
  auto signals = std::make_shared<adk::FunctionTool>(city_function(
      "signals", [signal](rt::Map, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
        signal->set();
        co_return rt::make_map({{"status", "signalled"}});
      }));
  const std::vector<adk::Event> events = ask(make_agent({waits, signals}), "both");
  ASSERT_EQ(events.size(), 3u);
  const auto responses = events[1].function_responses();
  ASSERT_EQ(responses.size(), 2u);
  // waits cannot finish before signals has started, yet its response comes first, because the
  // order is that of the calls and not of their completion.
  EXPECT_EQ(responses[0].name, "waits");
  EXPECT_EQ(responses[0].response, (rt::Map{{"result", "waited"}}));
  // A map returned by a tool becomes the response as it is, without the result key.
  EXPECT_EQ(responses[1].response, (rt::Map{{"status", "signalled"}}));
}

TEST_F(AdkTest, FailuresSurfaceWhileReadingAfterTheEventsBeforeThem) {
  auto failing = std::make_shared<adk::FunctionTool>(city_function(
      "get_weather", [](rt::Map, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
        throw rt::RuntimeError("weather service down");
        // Never reached, but it makes the lambda a coroutine, so the exception travels through the
        // awaitable and not straight out of the call.
        co_return rt::Value();
      }));
  // A function name of the model's own, of any length, is quoted by an excerpt.
  const std::string long_name(200 * 1024, 'n');
  const std::string long_name_script = R"({"rules": [{"reply": {"tool_calls": [{"id": "x", "name": ")" +
                                       long_name + R"(", "arguments": {}}]}}]})";
  // The table below keeps c_str pointers into this string and the script above, so both must stay
  // alive and unchanged until the loop has ended.
  const std::string long_name_error =
      "Function " + rt::utf8::excerpt(long_name) + " is not found in the tools_dict.";
  struct Case {
    const char* name;
    const char* script;
    std::vector<adk::ToolPtr> tools;
    adk::RunConfig run_config;
    // Events the reader gets before the error: 0 when the first model call fails, 1 when the call
    // was delivered but its tool could not run, 2 when the response was delivered as well. With a
    // cap of 1 the first model call is allowed, so call and response arrive, and the second model
    // call is refused.
    size_t events_before;
    const char* error;
  } cases[] = {
      {"tool error", kWeatherScript, {failing}, {}, 1, "weather service down"},
      {"unknown function", kWeatherScript, {}, {}, 1, "Function get_weather is not found in the tools_dict."},
      {"unknown function of a long name", long_name_script.c_str(), {}, {}, 1, long_name_error.c_str()},
      {"model error",
       R"({"rules": [{"reply": {"status": 500, "error": "backend exploded"}}]})",
       {},
       {},
       0,
       "backend exploded"},
      {"model call cap",
       kWeatherScript,
       {weather_tool()},
       adk::RunConfig{.max_llm_calls = 1},
       2,
       "Max number of llm calls limit of `1` exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    // Each row's name is its session id, so no row sees the history of another.
    service->create_session("app", "user", c.name);
    adk::Runner runner(make_agent(c.tools), "app", service);
    auto stream = runner.run_async("user", c.name, adk::Content{"user", {adk::Part::from_text("weather?")}},
                                   c.run_config);
    // Kept outside the coroutine so that the count survives the exception; read_all would lose the
    // events read before it.
    size_t read = 0;
    std::string error;
    try {
      // The lambda captures by reference, which is sound because run finishes the coroutine before
      // this statement ends.
      rt::run([&]() -> rt::Awaitable<void> {
        while (co_await stream.next()) ++read;
      }());
    } catch (const rt::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(read, c.events_before);
    // If nothing was thrown, error is still empty, the text is not found and the row fails.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  adk::Runner runner(make_agent(), "app", service);
  // The runner does not create sessions: an id that was never passed to create_session is refused
  // with a ValueError.
  EXPECT_THROW(
      read_all(runner.run_async("user", "never-made", adk::Content{"user", {adk::Part::from_text("hi")}})),
      rt::ValueError);
}

TEST_F(AdkTest, ACredentialRequestEndsTheRunWithALongRunningCallAfterTheResponses) {
  script(kWeatherScript);
  auto guarded = std::make_shared<adk::FunctionTool>(city_function(
      "get_weather", [](rt::Map, std::shared_ptr<adk::ToolContext> context) -> rt::Awaitable<rt::Value> {
        // The request does not interrupt the tool. The body goes on to return its own response,
        // and that event comes before the credential event.
        context->request_credential(rt::parse_json(
            R"({"exchanged_auth_credential": {"oauth2": {"auth_uri": "https://auth.example.com/authorize"}}})"));
        co_return rt::make_map({{"status", "pending authorisation"}});
      }));
  const std::vector<adk::Event> events = ask(make_agent({guarded}), "weather in Paris?");

  ASSERT_EQ(events.size(), 3u);
  const adk::Event& request = events[2];
  const adk::FunctionCall credential = request.function_calls().at(0);
  EXPECT_EQ(credential.name, "adk_request_credential");
  ASSERT_TRUE(request.long_running_tool_ids);
  EXPECT_EQ(*request.long_running_tool_ids, (std::vector<std::string>{credential.id}));
  // The credential call names the tool call that asked for it, so a client can tell which call is
  // waiting.
  EXPECT_EQ(credential.args->get("function_call_id").str(), events[0].function_calls().at(0).id);
  EXPECT_EQ(
      credential.args->get("auth_config"),
      rt::parse_json(
          R"({"exchanged_auth_credential": {"oauth2": {"auth_uri": "https://auth.example.com/authorize"}}})"));
  // An event with a call is normally not final; the id in long_running_tool_ids makes this one so.
  EXPECT_TRUE(request.is_final_response());
  // The run stopped after the credential event, so the tool's response was not sent to the model
  // in this run.
  EXPECT_EQ(fake->requests().size(), 1u);

  // The next run's conversation leaves the request out: it is the client's, not the model's (the
  // new message joins the responses' user entry).
  fake->push(ScriptedReply::text("ok"));
  ask(make_agent({guarded}), "hello");
  const rt::List& contents = fake->requests().back().body.get("contents").as_list();
  // The first question, the weather call, and one user entry that holds both the tool's response
  // and "hello".
  EXPECT_EQ(contents.size(), 3u);
  // Searches the text of the whole conversation, so the name would be found at any depth.
  EXPECT_EQ(rt::Value(contents).str().find("adk_request_credential"), std::string::npos);
}

TEST_F(AdkTest, ATransferHandsTheRestOfTheRunToTheSubAgent) {
  script(R"({"rules": [
    {"contains": "forecast", "reply": {"tool_calls": [{"id": "t", "name": "transfer_to_agent", "arguments": {"agent_name": "forecaster"}}]}},
    {"after_tool": true, "reply": {"content": "Rain tomorrow."}}]})");
  auto forecaster = make_agent({}, {}, "forecaster", "You forecast.");
  const std::vector<adk::Event> events = ask(make_agent({weather_tool()}, {forecaster}, "root"), "forecast?");

  // The root's call, the response to it and the forecaster's answer, all in one run.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].author, "root");
  EXPECT_EQ(parts_of(events[0]), (std::vector<std::string>{"call:transfer_to_agent"}));
  EXPECT_EQ(events[2].author, "forecaster");
  EXPECT_EQ(parts_of(events[2]), (std::vector<std::string>{"text:Rain tomorrow."}));
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  const rt::Value root_declarations = requests[0].body.get("tools").as_list()[0].get("functionDeclarations");
  // The root has one tool of its own; transfer_to_agent is declared after it because the root has
  // a sub-agent.
  EXPECT_EQ(root_declarations.as_list().size(), 2u);
  EXPECT_EQ(root_declarations.as_list()[1].get("name"), rt::Value("transfer_to_agent"));
  // The second request is built from the forecaster: it has that agent's instruction, and no tools
  // key because the forecaster has neither tools nor sub-agents.
  EXPECT_EQ(requests[1].body.get("systemInstruction"),
            rt::parse_json(R"({"parts": [{"text": "You forecast."}]})"));
  EXPECT_FALSE(requests[1].body.contains("tools"));

  script(
      R"({"rules": [{"reply": {"tool_calls": [{"id": "t", "name": "transfer_to_agent", "arguments": {"agent_name": "nobody"}}]}}]})");
  // The session is a new one, so the earlier forecast conversation plays no part; the model names
  // an agent that is not in the tree, and the run throws.
  EXPECT_THROW(ask(make_agent({}, {forecaster}, "root"), "forecast?", "s-3"), rt::ValueError);

  // An agent name of the model's own, of any length, is quoted by an excerpt.
  const std::string long_name(200 * 1024, 'n');
  const std::string long_name_script =
      R"({"rules": [{"reply": {"tool_calls": [{"id": "t", "name": "transfer_to_agent", "arguments": {"agent_name": ")" +
      long_name + R"("}}]}}]})";
  script(long_name_script.c_str());
  try {
    ask(make_agent({}, {forecaster}, "root"), "forecast?", "s-4");
    // Reached only when ask returns normally; without it a run that threw nothing would pass.
    ADD_FAILURE() << "a transfer to no agent ran";
  } catch (const rt::ValueError& e) {
    // Compares the whole message, so one that quoted the full name of 204800 characters would
    // fail.
    EXPECT_EQ(std::string(e.what()),
              "Agent " + rt::utf8::excerpt(long_name) + " not found in the agent tree.");
  }
}

}  // namespace
