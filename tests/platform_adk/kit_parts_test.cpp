// The kit's parts on their own: agents' refusals, sessions, the final-response rule and the tool
// wrappers.
#include <gtest/gtest.h>

#include "platform/chat/structured_tool.hpp"
#include "tests/platform_adk/adk_support.hpp"

namespace {

using namespace adk_test;

// Tests pieces of the kit without running a turn against a model: agent construction, model id
// resolution, the session store, the final-response rule and the two tool wrappers. The tests that
// build agents use the AdkTest fixture with its registry settings; the others are plain tests on
// local objects. Tools are called directly through run_async, with a context made by hand or with
// none, so no runner or session is involved.
TEST_F(AdkTest, AnAgentRefusesNamesAndToolListsTheKitCannotServe) {
  struct Case {
    std::string name;
    std::vector<adk::ToolPtr> tools;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"helper", {weather_tool()}, nullptr},
      {"_Wetter_2", {}, nullptr},
      {"Météo", {}, nullptr},
      {"2fast", {}, "Found invalid agent name: `2fast`. Agent name must be a valid identifier."},
      {"my-agent", {}, "Found invalid agent name: `my-agent`"},
      {"", {}, "Found invalid agent name: ``"},
      {"user", {}, "Agent name cannot be `user`"},
      {"helper", {weather_tool(), weather_tool()}, "duplicate tool name 'get_weather'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      auto agent = make_agent(c.tools, {}, c.name);
      // Reached only when construction did not throw, so a row that expects an error fails here.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(agent->invoker()->tools().size(), c.tools.size());
    } catch (const rt::ValueError& e) {
      // Ends the test on an unexpected error, before the null pointer would be handed to find.
      ASSERT_NE(c.error, nullptr) << e.what();
      // Looks for the row's text anywhere in the message, so a row may quote just its beginning.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST_F(AdkTest, ModelTextsResolveToModelIdsOfTheModelLibrary) {
  // A bare name gets the google/ prefix, while a name that already has a provider, as on the next
  // line, stays as it is.
  EXPECT_EQ(adk::ModelRegistry::model_id("gemini-2.0-flash"), "google/gemini-2.0-flash");
  EXPECT_EQ(adk::ModelRegistry::model_id("openai/gpt-4o-mini"), "openai/gpt-4o-mini");
  EXPECT_EQ(make_agent()->invoker()->model_id().to_string(), "google/gemini-test");
  // The constructor itself throws, both for the provider nowhere and for an empty model text, so a
  // bad model shows before any run.
  EXPECT_THROW(adk::LlmAgent(adk::LlmAgentOptions{.name = "a", .model = "nowhere/x"}), rt::ValueError);
  EXPECT_THROW(adk::LlmAgent(adk::LlmAgentOptions{.name = "a", .model = ""}), rt::ValueError);
}

TEST(AdkSessions, CreatingIsGetOrCreateAndKeepsTheHistoryOfAReusedId) {
  adk::InMemorySessionService service;
  adk::SessionPtr first = service.create_session("app", "u", "s", rt::Map{{"k", 1}});
  service.append_event(first,
                       adk::Event::make("e-1", "user", adk::Content{"user", {adk::Part::from_text("hi")}}));
  // App, user and id match, so the same session object comes back; the state given now, {"k": 2},
  // is dropped in favour of the {"k": 1} it was created with.
  adk::SessionPtr again = service.create_session("app", "u", "s", rt::Map{{"k", 2}});
  EXPECT_EQ(again, first);
  EXPECT_EQ(service.events(again).size(), 1u);
  EXPECT_EQ(again->state, (rt::Map{{"k", 1}}));
  // The user and the app are part of a session's key: the same id under another user is a new
  // session, and under another app get_session finds nothing and returns null.
  EXPECT_NE(service.create_session("app", "other-user", "s"), first);
  EXPECT_EQ(service.get_session("other-app", "u", "s"), nullptr);
  // Without an id the service makes one up, as long as a UUID's text.
  EXPECT_EQ(service.create_session("app", "u").get()->id.size(), 36u);
  // The second map wins where both have a key: b is 2 in the first and 3 in the second, so the
  // merged map has 3, and a is taken over unchanged.
  EXPECT_EQ((adk::State{rt::Map{{"a", 1}, {"b", 2}}, rt::Map{{"b", 3}}}.to_dict()),
            (rt::Map{{"a", 1}, {"b", 3}}));
}

TEST(AdkEvents, TheFinalResponseIsAModelEventWithoutCallsOrResponsesOrOneWithLongRunningCalls) {
  const adk::Part text = adk::Part::from_text("answer");
  const adk::Part call = adk::Part::from_function_call({"c1", "f", std::nullopt});
  const adk::Part response = adk::Part::from_function_response({"c1", "f", {}});
  struct Case {
    const char* name;
    std::string author;
    std::optional<adk::Content> content;
    std::optional<std::vector<std::string>> long_running;
    bool final;
  } cases[] = {
      {"model text", "helper", adk::Content{"model", {text}}, std::nullopt, true},
      {"model without content", "helper", std::nullopt, std::nullopt, true},
      {"model call", "helper", adk::Content{"model", {text, call}}, std::nullopt, false},
      {"responses", "helper", adk::Content{"user", {response}}, std::nullopt, false},
      {"user text", "user", adk::Content{"user", {text}}, std::nullopt, false},
      {"long-running call", "helper", adk::Content{"model", {call}}, std::vector<std::string>{"c1"}, true},
      {"empty long-running list", "helper", adk::Content{"model", {call}}, std::vector<std::string>{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adk::Event event = adk::Event::make("e-1", c.author, c.content);
    // The list must name a call to make its event final: with c1 in it the event is final, with an
    // empty list the same call is not.
    event.long_running_tool_ids = c.long_running;
    EXPECT_EQ(event.is_final_response(), c.final);
  }
  const adk::Event event = adk::Event::make("e-1", "user", std::nullopt);
  EXPECT_EQ(event.id.size(), 36u);
  EXPECT_GT(event.timestamp, 1.7e9);
  // A match at position 0 means the id starts with "e-".
  EXPECT_EQ(adk::new_invocation_context_id().rfind("e-", 0), 0u);
}

TEST(AdkTools, AFunctionToolIsNamedAfterItsFunctionAtWrapTime) {
  auto function = city_function(
      "get_weather", [](rt::Map args, std::shared_ptr<adk::ToolContext> context) -> rt::Awaitable<rt::Value> {
        co_return rt::Value(args.get("city").str() + "@" + context->function_call_id);
      });
  adk::FunctionTool tool(function);
  // The tool took its name when it was built, so renaming the function afterwards must not reach
  // it.
  function->name = "renamed";
  EXPECT_EQ(tool.name, "get_weather");
  EXPECT_EQ(tool.description, "Facts about a city.");
  EXPECT_EQ(tool.declaration().parameters, function->parameters);
  // Both inputs show in the result: Oslo comes from the arguments and c7 from the context's call
  // id.
  EXPECT_EQ(rt::run(tool.run_async(rt::Map{{"city", "Oslo"}}, std::make_shared<adk::ToolContext>("c7"))),
            rt::Value("Oslo@c7"));
}

TEST(AdkTools, AChatToolIsDeclaredByItsArgumentSchemaAndRunsThroughItsOwnChecks) {
  auto chat_tool = ornil::lc::StructuredTool::from_function(
      "lookup", "Looks things up.",
      ornil::lc::ToolSchema::from_json_schema(
          rt::parse_json(
              R"({"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]})")
              .as_map()),
      [](const rt::Map& args) { return rt::Value("found " + args.get("query").str()); });
  adk::LangchainTool tool(chat_tool);
  EXPECT_EQ(tool.name, "lookup");
  // The wrapper's name is its own, so changing it leaves the chat tool's name alone.
  tool.name = "Lookup_Tool";
  EXPECT_EQ(chat_tool->name, "lookup");
  EXPECT_EQ(tool.declaration().parameters.get("required"), rt::make_list({"query"}));
  // The context may be null here, since the wrapped function takes arguments alone.
  EXPECT_EQ(rt::run(tool.run_async(rt::Map{{"query", "cats"}}, nullptr)), rt::Value("found cats"));
  // The empty map lacks the required query, so the tool's schema check throws a ValidationError.
  EXPECT_THROW(rt::run(tool.run_async(rt::Map{}, nullptr)), rt::ValidationError);
}

}  // namespace
