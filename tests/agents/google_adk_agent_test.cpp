// The agent-kit agent: construction and its tools, runs and their records, the blocking twin, and
// what is read out of the kit's events.
#include <gtest/gtest.h>

#include "platform/chat/structured_tool.hpp"
#include "tests/agents/google_adk_support.hpp"

namespace {

using namespace google_adk_test;
namespace agent = ornil_agents::agent;

TEST_F(GoogleADKTest, ConstructionClampsIterationsTakesTheInstructionAsDescriptionAndSanitisesTheName) {
  struct Case {
    std::int64_t given;
    // The stored value is held within 1 to 10: 0 and -4 rise to 1, 3 and 10 stay, and 25 falls to
    // 10.
    std::int64_t stored;
  } cases[] = {{0, 1}, {-4, 1}, {3, 3}, {10, 10}, {25, 10}};
  for (const Case& c : cases) {
    GoogleADKAgent built(
        GoogleADKAgentOptions{.name = "a", .instruction = "i", .model = "m", .max_iterations = c.given});
    EXPECT_EQ(built.max_iterations, c.stored) << c.given;
  }
  // No description is given here, so the instruction takes its place, and the space in the name
  // becomes an underscore both in our agent and in the kit agent built from it.
  GoogleADKAgent weather(GoogleADKAgentOptions{
      .name = "Weather Agent", .instruction = "Tell the weather.", .model = "gemini-test"});
  EXPECT_EQ(weather.name, "Weather_Agent");
  EXPECT_EQ(weather.description, "Tell the weather.");
  EXPECT_EQ(weather.model, rt::Value("gemini-test"));
  EXPECT_EQ(weather.class_name(), "GoogleADKAgent");
  EXPECT_EQ(weather.adk_native_agent->name(), "Weather_Agent");
  EXPECT_EQ(weather.adk_native_agent->generate_content_config()->temperature, agent::MODEL_TEMPERATURE);
  EXPECT_TRUE(weather.adk_native_agent->sub_agents().empty());
  // An empty description counts as none, so the instruction "i" is used again.
  GoogleADKAgent described(
      GoogleADKAgentOptions{.name = "a", .instruction = "i", .model = "m", .description = ""});
  EXPECT_EQ(described.description, "i");
  EXPECT_TRUE(has_line(logs.messages(), "GoogleADKAgent 'Weather_Agent': Using 0 tools they are []."));
  EXPECT_TRUE(has_line(logs.messages(),
                       "GoogleADKAgent 'Weather_Agent' initialized with 0 total tools and 0 sub-agents"));
  // None of the agents built above has tools or sub-agents, and for them this line is not logged.
  // The sub-agent test below expects it for an agent with one of each.
  for (const std::string& line : logs.messages())
    EXPECT_EQ(line.find("Initializing Google ADK agent"), std::string::npos);
}

TEST_F(GoogleADKTest, ToolsOfEachKindBecomeKitToolsWithSanitisedNamesAndAnythingElseIsRefused) {
  // The three accepted kinds are a ready kit tool, a bare function and a chat StructuredTool. Each
  // has a name with a space or punctuation in it, so that the renaming shows for every kind.
  auto kit_tool = std::make_shared<adk::FunctionTool>(weather_function("kit tool"));
  auto function = weather_function("get time!");
  auto chat_tool =
      ornil::lc::StructuredTool::from_function("look up", "Looks things up.", ornil::lc::ToolSchema(),
                                               [](const rt::Map&) { return rt::Value("found"); });
  rt::Value given = rt::Value::list({rt::Value(kit_tool), rt::Value(function), rt::Value(chat_tool)});
  auto built = make_agent(given);

  ASSERT_EQ(built->tools->size(), 3u);
  // The agent fills a list of its own. The caller's list keeps its three entries, and later
  // changes to built->tools do not reach it.
  EXPECT_EQ(given.as_list().size(), 3u);
  EXPECT_NE(built->tools.get(), given.list_ptr().get());
  // A tool that already belongs to the kit is not wrapped again: the same object is kept and
  // renamed in place, from "kit tool" to "kit_tool".
  EXPECT_EQ((*built->tools)[0].object_as<adk::BaseTool>(), kit_tool);
  EXPECT_EQ(kit_tool->name, "kit_tool");
  EXPECT_EQ(function->name, "get_time");  // the caller's function itself is renamed
  // A bare function is wrapped in a FunctionTool that points at the caller's own object, which is
  // why the new name is visible through the caller's pointer too.
  auto wrapped = (*built->tools)[1].object_as<adk::FunctionTool>();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->function(), function);
  // The chat tool goes into an adapter that carries the sanitised name and still holds the
  // original tool.
  auto chat = (*built->tools)[2].object_as<adk::LangchainTool>();
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->name, "look_up");
  EXPECT_EQ(chat->tool(), chat_tool);
  EXPECT_EQ(built->adk_native_agent->tools().size(), 3u);
  EXPECT_TRUE(
      has_line(logs.messages(),
               "GoogleADKAgent 'helper': Using 3 tools they are ['kit_tool', 'get_time', 'look_up']."));
  // A second pass keeps the same objects.
  EXPECT_EQ((*built->setup_tools())[0].object_as<adk::BaseTool>(), kit_tool);

  // The error names the type in Python's words, so 7 is reported as int, text as str and a map as
  // dict.
  struct Case {
    rt::Value tool;
    const char* error;
  } refused[] = {{rt::Value(7), "Unsupported tool type: int"},
                 {rt::Value("get_weather"), "Unsupported tool type: str"},
                 {rt::Value(rt::Map{}), "Unsupported tool type: dict"}};
  for (const Case& c : refused) {
    // Cleared for each case, so the check for error lines below sees only what this construction
    // logged.
    logs.handler().clear();
    try {
      make_agent(rt::Value::list({c.tool}));
      ADD_FAILURE() << c.error;
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_TRUE(logs.messages(rt::logging::ERROR).empty());  // refused before any kit agent is built
  }
}

TEST_F(GoogleADKTest, SubAgentsAreReadAnewOnEachRebuildAndNamedByTheParentsRules) {
  auto forecaster = make_agent({}, "forecaster");
  GoogleADKAgent parent(GoogleADKAgentOptions{.name = "root",
                                              .instruction = "Route.",
                                              .model = "gemini-test",
                                              .tools = rt::Value::list({rt::Value(weather_function())}),
                                              .agents = {forecaster}});
  ASSERT_EQ(parent.adk_native_agent->sub_agents().size(), 1u);
  // This reference points into the present kit agent, so it is read only before load_agent
  // rebuilds that agent below.
  const auto& sub = parent.adk_native_agent->sub_agents()[0];
  EXPECT_EQ(sub->name(), "forecaster");
  EXPECT_EQ(sub->instruction(), "Answer briefly.");
  EXPECT_TRUE(sub->tools().empty());
  EXPECT_EQ(sub->generate_content_config()->temperature, agent::MODEL_TEMPERATURE);
  EXPECT_TRUE(
      has_line(logs.messages(),
               "Initializing Google ADK agent with 1 tools and 1 sub-agents using model gemini-test"));
  EXPECT_TRUE(
      has_line(logs.messages(), "GoogleADKAgent 'root' initialized with 1 total tools and 1 sub-agents"));

  // Changing the sub-agent's fields does not touch the parent's kit agent by itself; load_agent
  // has to be called on the parent. The name is assigned raw, as "Rain Man", and comes out as
  // "Rain_Man" because the parent's rebuild sanitises it.
  forecaster->name = "Rain Man";
  forecaster->tools->push_back(rt::Value(std::make_shared<adk::FunctionTool>(weather_function())));
  parent.load_agent();
  EXPECT_EQ(parent.adk_native_agent->sub_agents()[0]->name(), "Rain_Man");
  EXPECT_EQ(parent.adk_native_agent->sub_agents()[0]->tools().size(), 1u);
}

TEST_F(GoogleADKTest, AKitRefusalIsLoggedAndRaisedAsAFailedInitialisationLeavingThePreviousKitAgent) {
  struct Case {
    const char* name;
    // Kept as a function so that the throwing construction runs inside the try block below and not
    // while the table is being filled.
    std::function<void()> build;
    const char* cause;
  } cases[] = {
      {"duplicate tools",
       [] {
         make_agent(rt::Value::list({rt::Value(weather_function()), rt::Value(weather_function())}));
       },
       "duplicate tool name 'get_weather'"},
      {"reserved name", [] { make_agent({}, "user"); }, "Agent name cannot be `user`"},
      {"missing sub-agent", [] { make_agent({}, "root", {nullptr}); }, "sub-agent 0 is missing"},
      {"unknown model provider",
       [] { GoogleADKAgent(GoogleADKAgentOptions{.name = "a", .instruction = "i", .model = "nowhere/x"}); },
       "Invalid model id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.handler().clear();
    try {
      c.build();
      ADD_FAILURE();
    } catch (const rt::ValueError& e) {
      const std::string text = e.what();
      // The kit's own message is wrapped: the text starts with our prefix, contains the kit's
      // reason, and the first exception stays reachable through cause(). The same full text is
      // logged as an error.
      EXPECT_EQ(text.rfind("Failed to initialize ADK agent: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.cause), std::string::npos) << text;
      EXPECT_NE(e.cause(), nullptr);
      EXPECT_TRUE(has_line(logs.messages(rt::logging::ERROR), text));
    }
  }

  auto built = make_agent(rt::Value::list({rt::Value(weather_function())}));
  const auto before = built->adk_native_agent;
  // Adding the first tool a second time gives two tools of one name, which makes the next rebuild
  // fail.
  built->tools->push_back((*built->tools)[0]);
  EXPECT_THROW(built->load_agent(), rt::ValueError);
  // The pointer is unchanged after the failure, so the new kit agent must be stored only once it
  // has been built completely.
  EXPECT_EQ(built->adk_native_agent, before);
}

TEST_F(GoogleADKTest, ARunGivesTheAnswerTheToolCallsAndTheSessionAndContinuesAGivenSession) {
  script(kAdkWeatherScript);
  auto built = make_agent(rt::Value::list({rt::Value(weather_function())}));
  // An empty options map leaves the session, user and app to their defaults. The log line checked
  // below shows default_user and ornil_agents_app, together with the generated session.
  rt::Map record = rt::run(built->arun("weather in Paris?", {}));
  EXPECT_EQ(record.keys(), (std::vector<std::string>{"output", "tool_calls", "session_id"}));
  EXPECT_EQ(record.get("output"), rt::Value("It is sunny in Paris."));
  EXPECT_EQ(record.get("tool_calls"),
            rt::parse_json(R"([{"name": "get_weather", "args": {"city": "Paris"}}])"));
  const std::string session = record.get("session_id").as_text();
  // The session was not given, so its value cannot be foretold. The test checks only its length
  // and then looks for the same value in the log line.
  EXPECT_EQ(session.size(), 36u);
  EXPECT_TRUE(has_line(logs.messages(rt::logging::INFO),
                       "Processing (internal async run) query: 'weather in Paris?' with session " + session +
                           ", user default_user, app ornil_agents_app"));

  // The three known keys choose the stored session. The extra "other" entry is there to show that
  // an option the agent does not use leaves the run unharmed.
  rt::Map options{{"session_id", "s-7"}, {"user_id", "ann"}, {"app_name", "shop"}, {"other", 1}};
  EXPECT_EQ(rt::run(built->arun("hi", options)).get("session_id"), rt::Value("s-7"));
  // The blocking twin continues the session that arun opened, so both entry points must work on
  // the same session service.
  rt::Map second = built->run("hi again", options);
  EXPECT_EQ(second.get("output"), rt::Value("Hello there."));
  // A run without tool calls still has the key, with an empty list, so readers of the record need
  // not test for it.
  EXPECT_EQ(second.get("tool_calls"), rt::make_list());
  EXPECT_EQ(fake->requests().back().body.get("contents").as_list().size(), 3u);  // hi, its answer, hi again
  // Two turns of one question and one answer each make four stored events.
  EXPECT_EQ(built->session_service->events(built->session_service->get_session("shop", "ann", "s-7")).size(),
            4u);
}

// The kit agent's bounds are set where the agent is built, by entries of its configuration: what
// its model's answer may hold ("max_answer_size") and the model calls of one run
// ("max_llm_calls"). Past a small value the run fails naming it; one that is no positive integer
// fails construction.
TEST_F(GoogleADKTest, TheConfigurationBoundsTheModelsAnswerAndTheModelCallsOfARun) {
  // A thousand characters fit within the default bound but not within the 256 bytes set in one
  // case below, so the same reply serves both outcomes.
  const std::string long_answer(1000, 'x');
  // The rules make a weather question cost two model calls, one that asks for the tool and one
  // that answers after it. Other queries get the long text in a single call.
  script((R"({"rules": [
    {"contains": "weather", "reply": {"tool_calls": [{"id": "x", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
    {"contains": "weather", "after_tool": true, "reply": {"content": "It is sunny in Paris."}},
    {"reply": {"content": ")" +
          long_answer + R"("}}]})")
             .c_str());
  // Builds a new agent for each configuration, because the bounds are fixed at construction. Bad
  // entries therefore throw out of this lambda, before any run.
  const auto agent_with = [](rt::Map config) {
    return std::make_shared<GoogleADKAgent>(
        GoogleADKAgentOptions{.name = "helper",
                              .instruction = "Answer briefly.",
                              .model = "gemini-test",
                              .tools = rt::Value::list({rt::Value(weather_function())}),
                              .config = std::move(config)});
  };
  // With max_llm_calls at 1 the weather question spends its one call on asking for the tool, so
  // the second call, which would give the answer, exceeds the limit.
  const struct {
    const char* name;
    rt::Map config;
    const char* query;
    const char* error;  // a part of the run's error; nullptr: it answers
  } cases[] = {
      {"defaults, a long answer", {}, "tell me", nullptr},
      {"defaults, a tool call", {}, "weather in Paris?", nullptr},
      {"max_answer_size", {{"max_answer_size", 256}}, "tell me", "max_answer_size (256 bytes)"},
      {"max_llm_calls",
       {{"max_llm_calls", 1}},
       "weather in Paris?",
       "Max number of llm calls limit of `1` exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rt::Map record = rt::run(agent_with(c.config)->arun(c.query, {}));
    // A bound passed during a run is reported in the record's "error" entry and does not throw,
    // unlike the zero values tried below.
    if (!c.error) {
      EXPECT_FALSE(record.contains("error")) << rt::Value(record).repr();
      continue;
    }
    const std::string error = record.get("error").str();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  for (const char* key : {"max_answer_size", "max_llm_calls"}) {
    try {
      // Zero is the nearest value below the allowed range. The ValueError has to name the key and
      // the value it got.
      agent_with(rt::Map{{key, 0}});
      ADD_FAILURE() << key << " 0 was taken";
    } catch (const rt::ValueError& error) {
      EXPECT_NE(std::string(error.what())
                    .find("'" + std::string(key) + "' must be an integer of at least 1, got 0"),
                std::string::npos)
          << error.what();
    }
  }
}

TEST_F(GoogleADKTest, FailuresBecomeRecordsWhoseLogLineNamesTheSession) {
  // The only rule has no condition, so each model call in this test fails with status 500.
  script(R"({"rules": [{"reply": {"status": 500, "error": "backend exploded"}}]})");
  auto built = make_agent();
  struct Case {
    const char* name;
    rt::Map options;
    // When true, the kit agent is removed before the run. The run then fails before it has
    // generated a session, so the record shows the placeholder unless the caller gave a session.
    // An empty session_id counts as not given.
    bool without_kit_agent;
    const char* error;    // a part of the error text
    const char* session;  // nullptr: the run's generated one
  } cases[] = {
      {"model error", {}, false, "backend exploded", nullptr},
      {"model error in a given session", {{"session_id", "s-1"}}, false, "backend exploded", "s-1"},
      {"no kit agent", {}, true, "ADK Native agent not initialized.", "unknown_due_to_early_error"},
      {"no kit agent, empty session",
       {{"session_id", ""}},
       true,
       "ADK Native agent not initialized.",
       "unknown_due_to_early_error"},
      {"no kit agent, given session",
       {{"session_id", "s-2"}},
       true,
       "ADK Native agent not initialized.",
       "s-2"},
  };
  // Held aside because some cases set the agent's pointer to null, and each later case must be
  // able to put the kit agent back.
  const auto kit_agent = built->adk_native_agent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.handler().clear();
    built->adk_native_agent = c.without_kit_agent ? nullptr : kit_agent;
    rt::Map record = rt::run(built->arun("weather?", c.options));
    // A failure record has "error" where a good one has "tool_calls"; "output" and "session_id"
    // are present in both.
    EXPECT_EQ(record.keys(), (std::vector<std::string>{"output", "error", "session_id"}));
    const std::string error = record.get("error").as_text();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The output repeats the error behind a fixed prefix, so a caller that reads only "output"
    // still learns of the failure.
    EXPECT_EQ(record.get("output"), rt::Value("Error in agent execution: " + error));
    const std::string session = record.get("session_id").as_text();
    if (c.session)
      EXPECT_EQ(session, c.session);
    else
      EXPECT_EQ(session.size(), 36u);
    const auto records = logs.handler().records();
    ASSERT_FALSE(records.empty());
    // The failure has to be the last line logged, with the same session as the record, so that the
    // two can be matched. The exception itself travels along in exc_info.
    EXPECT_EQ(records.back().get_message(),
              "Error in agent execution: " + error + " (Session: " + session + ")");
    EXPECT_NE(records.back().exc_info, nullptr);
  }
  // The blocking twin hands back the same kind of record and does not throw.
  built->adk_native_agent = nullptr;
  EXPECT_EQ(built->run("x").get("error"), rt::Value("ADK Native agent not initialized."));
}

TEST_F(GoogleADKTest, TheBlockingRunRefusesARunningLoopWithItsOwnMessage) {
  auto built = make_agent();
  std::string error;
  // The outer rt::run provides the running loop that the inner blocking call has to refuse. The
  // lambda may capture by reference because rt::run returns only after the body has finished.
  rt::run([&]() -> rt::Awaitable<void> {
    try {
      built->run("hi");
    } catch (const rt::RuntimeError& e) {
      error = e.what();
    }
    // This statement is what makes the lambda a coroutine; its body awaits nothing.
    co_return;
  }());
  EXPECT_EQ(error.rfind("Agent 'helper': Error in synchronous 'run'. Original: ", 0), 0u) << error;
}

TEST(GoogleADKExtractors, TextCallsAndResponsesAreReadPartByPart) {
  // Text, calls and a response are mixed on purpose, so each extractor has to skip the parts of
  // the other kinds and keep the order of its own.
  const adk::Event event = model_event(
      {adk::Part::from_text("  Hello \n"), adk::Part::from_text("   "),
       adk::Part::from_function_call({"c1", "f", std::nullopt}),
       adk::Part::from_function_call({"c2", "g", rt::Map{{"x", 1}}}), adk::Part::from_text("world"),
       adk::Part::from_function_response({"c1", "f", rt::Map{{"ok", true}}})});
  // Each text is trimmed, blank ones are dropped and the rest are joined by one space: "  Hello
  // \n", "   " and "world" give "Hello world".
  EXPECT_EQ(GoogleADKAgent::extract_text_from_event(event), "Hello world");
  // A call without arguments keeps its "args" key with null, which tells it apart from a call with
  // an empty map.
  EXPECT_EQ(rt::Value(GoogleADKAgent::extract_tool_calls_from_event(event)),
            rt::parse_json(R"([{"name": "f", "args": null}, {"name": "g", "args": {"x": 1}}])"));
  EXPECT_EQ(rt::Value(GoogleADKAgent::extract_tool_responses_from_event(event)),
            rt::parse_json(R"([{"name": "f", "response": {"ok": true}}])"));
  // An event that carries no parts gives empty results from all three extractors and no error.
  const adk::Event empty = adk::Event::make("e", "helper", std::nullopt);
  EXPECT_EQ(GoogleADKAgent::extract_text_from_event(empty), "");
  EXPECT_TRUE(GoogleADKAgent::extract_tool_calls_from_event(empty).empty());
  EXPECT_TRUE(GoogleADKAgent::extract_tool_responses_from_event(empty).empty());
}

}  // namespace
