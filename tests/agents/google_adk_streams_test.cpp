// The agent-kit agent's streams: the text stream and its two error levels, clean-up, the
// invocation context, credential requests, and the A2A status stream with its items.
#include <gtest/gtest.h>

#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "tests/agents/google_adk_support.hpp"

namespace {

using namespace google_adk_test;
namespace agent = ornil_agents::agent;

// Builds a tool that takes the weather tool's name, so the shared weather script calls it, but
// asks for a credential instead of giving a forecast. The config is captured by value because the
// body runs long after this function has returned.
std::shared_ptr<adk::NamedFunction> credential_function(rt::Value auth_config) {
  return city_function(
      "get_weather",
      [auth_config](rt::Map, std::shared_ptr<adk::ToolContext> context) -> rt::Awaitable<rt::Value> {
        context->request_credential(auth_config);
        co_return rt::make_map({{"status", "pending"}});
      });
}

// Nests the address at exchanged_auth_credential, oauth2, auth_uri, the path along which the agent
// looks it up. The address is a plain value rather than a string so that a case can pass a number.
rt::Value auth_config(rt::Value uri) {
  return rt::make_map(
      {{"exchanged_auth_credential", rt::make_map({{"oauth2", rt::make_map({{"auth_uri", uri}})}})}});
}

// Makes one model event with a credential call for each id and argument pair. Arguments may be
// absent, and long_running may be absent altogether, which the tests treat as different from a
// list holding some other id.
adk::Event credential_event(std::vector<std::pair<std::string, std::optional<rt::Map>>> calls,
                            std::optional<std::vector<std::string>> long_running) {
  std::vector<adk::Part> parts;
  for (auto& [id, args] : calls)
    parts.push_back(adk::Part::from_function_call({id, "adk_request_credential", args}));
  adk::Event event = model_event(std::move(parts));
  event.long_running_tool_ids = std::move(long_running);
  return event;
}

TEST_F(GoogleADKTest, TheTextStreamYieldsEachTextPartAsItsEventArrives) {
  // The first rule answers the question with text and a tool call together; the after_tool rule
  // takes over once the tool's result is in the conversation. The blanks around the first text
  // show that the stream strips what it yields.
  script(R"({"rules": [
    {"contains": "weather", "reply": {"content": " Let me look. ", "tool_calls": [{"id": "x", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
    {"contains": "weather", "after_tool": true, "reply": {"content": "It is sunny in Paris."}}]})");
  auto built = make_agent(rt::Value::list({rt::Value(weather_function())}));
  // The model's first turn holds a text beside a call: a text part of its own, so it streams.
  EXPECT_EQ(read_all(built->arun_stream("weather?", {{"session_id", "s-1"}, {"ignored", 1}})),
            (std::vector<rt::Value>{rt::Value("Let me look."), rt::Value("It is sunny in Paris.")}));
  // The session comes from the caller's options, while user and app fall back to defaults. The
  // unknown option is accepted without complaint.
  EXPECT_TRUE(
      has_line(logs.messages(rt::logging::INFO),
               "Streaming query: 'weather?' with session s-1, user default_user, app ornil_agents_app"));
}

TEST(GoogleADKTextFilter, OnlyNonBlankTextPartsWithoutCallsPassStripped) {
  std::vector<adk::Event> events;
  // Two text parts in one event stay two items; they are not joined. Stripping removes the newline
  // and tab as well as the spaces, so the first becomes just "one".
  events.push_back(model_event({adk::Part::from_text(" \n one \t"), adk::Part::from_text("two")}));
  events.push_back(adk::Event::make("e", "helper", std::nullopt));
  // A part holding both a text and a call is dropped whole, so its text never reaches the reader.
  // The blank and the empty part beside it are skipped too, which leaves this event with no
  // output.
  adk::Part text_and_call = adk::Part::from_text("hidden");
  text_and_call.function_call = adk::FunctionCall{"c", "f", std::nullopt};
  events.push_back(model_event({text_and_call, adk::Part::from_text("   "), adk::Part::from_text("")}));
  events.push_back(adk::Event::make(
      "e", "helper", adk::Content{"user", {adk::Part::from_function_response({"c", "f", {}})}}));
  events.push_back(model_event({adk::Part::from_text("three")}));
  const std::vector<std::string> texts =
      rt::run([](std::vector<adk::Event> all) -> rt::Awaitable<std::vector<std::string>> {
        // The list is gathered inside a coroutine because the stream can only be read by awaiting
        // it; an empty result from next ends the loop.
        std::vector<std::string> out;
        auto stream = GoogleADKAgent::process_adk_events(events_of(std::move(all)));
        while (auto text = co_await stream.next()) out.push_back(*text);
        co_return out;
      }(std::move(events)));
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

// The two levels differ in where the failure happens: while the run is being read, or before it
// can start. Each gives exactly one text that names its level by its prefix, and the reader sees
// no exception.
TEST_F(GoogleADKTest, TheTextStreamEndsWithOneErrorTextAtEitherLevelAndNeverRaises) {
  script(R"({"rules": [{"reply": {"status": 500, "error": "backend exploded"}}]})");
  auto built = make_agent();
  std::vector<rt::Value> items = read_all(built->arun_stream("hi", {{"session_id", "s-9"}}));
  ASSERT_EQ(items.size(), 1u);
  const std::string run_error = items[0].as_text();
  EXPECT_EQ(run_error.rfind("Error in streaming: ", 0), 0u);
  EXPECT_NE(run_error.find("backend exploded"), std::string::npos);
  // The log line is the yielded text with the session appended, so the two can be matched.
  EXPECT_TRUE(has_line(logs.messages(rt::logging::ERROR), run_error + " (Session: s-9)"));

  // Without a kit agent the stream fails before there is a run, and the setup message is logged
  // without a session suffix.
  built->adk_native_agent = nullptr;
  EXPECT_EQ(
      read_all(built->arun_stream("hi", {})),
      (std::vector<rt::Value>{rt::Value("Error in streaming setup: ADK Native agent not initialized.")}));
  EXPECT_TRUE(has_line(logs.messages(rt::logging::ERROR),
                       "Error in streaming setup: ADK Native agent not initialized."));
}

TEST_F(GoogleADKTest, CleanUpWithoutAClientOnlySaysSoAndAnInvocationContextHasItsOwnSession) {
  auto built = make_agent();
  rt::run(built->cleanup());
  // Checks the last debug line, so anything logged at that level after the completion message
  // would fail the test.
  EXPECT_EQ(logs.messages(rt::logging::DEBUG).back(), "GoogleADKAgent 'helper': Cleanup completed");

  adk::InvocationContext context = rt::run(built->create_invocation_context("What now?", "ctx-1"));
  EXPECT_EQ(context.invocation_id.rfind("e-", 0), 0u);
  EXPECT_EQ(context.agent, built->adk_native_agent);
  // The context must hold the very session the service stores under this app, user and id; a
  // detached copy would not see later changes.
  EXPECT_EQ(context.session,
            built->session_service->get_session("ornil_agents_app", "default_user", "ctx-1"));
  EXPECT_EQ(context.session_service, built->session_service);
  EXPECT_TRUE(context.session->state.empty());
  const std::vector<adk::Event> events = built->session_service->events(context.session);
  // Creating the context already records the query as the session's first event. Its author is
  // written in capitals while the content's role is in lower case, and the two are compared
  // separately.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].author, "USER");
  EXPECT_EQ(events[0].content->role, "user");
  EXPECT_EQ(*events[0].content->parts.at(0).text, "What now?");
  EXPECT_EQ(context.run_config.max_llm_calls, 500);
  EXPECT_TRUE(has_line(logs.messages(rt::logging::DEBUG), "Created session ctx-1 for query: 'What now?'"));
}

// Two separate questions are asked of each event. Whether authorisation is needed depends on a
// credential call's id being in the event's long-running list; the address is looked up without
// regard to that list, so an event can give a usable address and still not require authorisation.
TEST_F(GoogleADKTest, ACredentialRequestCountsOnlyWhenLongRunningAndItsAddressOnlyWhenHttps) {
  auto built = make_agent();
  // The fallback uses a reserved top-level name that never resolves, so a missing address cannot
  // lead to a real host.
  const std::string fallback = agent::DEFAULT_AUTH_URL;
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  EXPECT_NE(fallback.find(".invalid/"), std::string::npos);
  rt::Map https{{"auth_config", auth_config("https://auth.example.com/o")}};
  // The cases below cover three things: which ids count, how the search moves past a call without
  // an address to the next one, and which addresses are accepted. Plain http passes only for the
  // loopback host compared as a whole, so a longer name that merely begins with those digits gets
  // the fallback, as do a script scheme, a number and a config that is not a map.
  struct Case {
    const char* name;
    adk::Event event;
    bool requires_auth;
    std::string url;
  } cases[] = {
      {"no content", adk::Event::make("e", "helper", std::nullopt), false, fallback},
      {"no parts", model_event({}), false, fallback},
      {"long-running request", credential_event({{"c1", https}}, std::vector<std::string>{"c1"}), true,
       "https://auth.example.com/o"},
      {"not long-running", credential_event({{"c1", https}}, std::nullopt), false,
       "https://auth.example.com/o"},
      {"other id long-running", credential_event({{"c1", https}}, std::vector<std::string>{"c9"}), false,
       "https://auth.example.com/o"},
      {"second part listed",
       credential_event({{"c1", std::nullopt}, {"c2", https}}, std::vector<std::string>{"c2"}), true,
       "https://auth.example.com/o"},
      {"no auth_config", credential_event({{"c1", rt::Map{{"x", 1}}}}, std::vector<std::string>{"c1"}), true,
       fallback},
      {"first without address",
       credential_event({{"c1", rt::Map{{"auth_config", auth_config("")}}}, {"c2", https}},
                        std::vector<std::string>{"c1"}),
       true, "https://auth.example.com/o"},
      {"config not a map",
       credential_event({{"c1", rt::Map{{"auth_config", "https://a.example.com"}}}},
                        std::vector<std::string>{"c1"}),
       true, fallback},
      {"plain http elsewhere",
       credential_event({{"c1", rt::Map{{"auth_config", auth_config("http://auth.example.com/o")}}}},
                        std::vector<std::string>{"c1"}),
       true, fallback},
      {"http on loopback",
       credential_event({{"c1", rt::Map{{"auth_config", auth_config("http://127.0.0.1:8080/o")}}}},
                        std::vector<std::string>{"c1"}),
       true, "http://127.0.0.1:8080/o"},
      {"http on a name that only starts like loopback",
       credential_event({{"c1", rt::Map{{"auth_config", auth_config("http://127.0.0.1.nip.io/o")}}}},
                        std::vector<std::string>{"c1"}),
       true, fallback},
      {"script address",
       credential_event({{"c1", rt::Map{{"auth_config", auth_config("javascript:alert(1)")}}}},
                        std::vector<std::string>{"c1"}),
       true, fallback},
      {"number address",
       credential_event({{"c1", rt::Map{{"auth_config", auth_config(42)}}}}, std::vector<std::string>{"c1"}),
       true, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(built->check_event_requires_auth(c.event), c.requires_auth);
    EXPECT_EQ(built->extract_auth_url_from_event(c.event), c.url);
  }
  // Same id and arguments as the accepted request, with only the name's case changed: the function
  // name is compared exactly.
  adk::Event other_case =
      model_event({adk::Part::from_function_call({"c1", "ADK_REQUEST_CREDENTIAL", https})});
  other_case.long_running_tool_ids = std::vector<std::string>{"c1"};
  EXPECT_FALSE(built->check_event_requires_auth(other_case));
}

// ---- the A2A status stream ----

std::vector<std::string> statuses(const std::vector<rt::Map>& items) {
  // Flattens each item to "status: content" so that a whole stream can be compared as one list. It
  // also checks that every item has just these two keys, in this order.
  std::vector<std::string> out;
  for (const rt::Map& item : items) {
    EXPECT_EQ(item.keys(), (std::vector<std::string>{"status", "content"}));
    out.push_back(item.get("status").as_text() + ": " + item.get("content").str());
  }
  return out;
}

TEST_F(GoogleADKTest, TheStatusStreamReportsToolsThenCompletesInTheTasksSession) {
  script(kAdkWeatherScript);
  auto built = make_agent(rt::Value::list({rt::Value(weather_function())}));
  // The task's thread_id becomes the session id and wins over both its context_id and the
  // session_id option. The lookups below confirm it: the first id has a session, the other has
  // none.
  const auto items = read_all(
      built->arun_a2a_stream("weather?", rt::make_map({{"thread_id", "task-1"}, {"context_id", "ctx"}}),
                             {{"session_id", "ignored"}}));
  EXPECT_EQ(statuses(items), (std::vector<std::string>{"working: Processing with tools: get_weather",
                                                       "completed: It is sunny in Paris."}));
  EXPECT_NE(built->session_service->get_session("ornil_agents_app", "default_user", "task-1"), nullptr);
  EXPECT_EQ(built->session_service->get_session("ornil_agents_app", "default_user", "ignored"), nullptr);
  EXPECT_TRUE(has_line(
      logs.messages(rt::logging::INFO),
      "Processing A2A query: 'weather?' with session task-1, user default_user, app ornil_agents_app"));
}

TEST_F(GoogleADKTest, ACredentialRequestEndsTheStatusStreamWithTheAuthorisationItem) {
  script(kAdkWeatherScript);
  auto built = make_agent(
      rt::Value::list({rt::Value(credential_function(auth_config("https://auth.example.com/o")))}));
  // The script still holds an answer for after the tool's result, yet only two items arrive: the
  // tool report, then the authorisation item, which is final and stops the reading.
  const auto items = read_all(built->arun_a2a_stream("weather?"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].get("status"), rt::Value("auth_required"));
  EXPECT_EQ(items[1].get("content"), rt::parse_json(R"({"message": "Authentication required to proceed.",
                                                        "auth_url": "https://auth.example.com/o"})"));
}

// A failure while running and one during setup both become a failed item, told apart by their
// prefix. Only a task argument of the wrong type is raised to the caller.
TEST_F(GoogleADKTest, StatusStreamFailuresAreItemsOfTheirLevel) {
  auto built = make_agent();
  script(R"({"rules": [{"reply": {"status": 500, "error": "backend exploded"}}]})");
  auto items = read_all(built->arun_a2a_stream("hi", rt::make_map({{"thread_id", "t-5"}})));
  ASSERT_EQ(items.size(), 1u);
  const std::string failed = items[0].get("content").as_text();
  EXPECT_EQ(items[0].get("status"), rt::Value("failed"));
  EXPECT_EQ(failed.rfind("Error in A2A streaming: ", 0), 0u);
  EXPECT_TRUE(has_line(logs.messages(rt::logging::ERROR), failed + " (Session: t-5)"));

  built->adk_native_agent = nullptr;
  EXPECT_EQ(statuses(read_all(built->arun_a2a_stream("hi"))),
            (std::vector<std::string>{"failed: A2A stream setup error: ADK Native agent not initialized."}));
  // The kit agent is still null here, so the type error also shows that a bad task argument is not
  // turned into the setup item checked just above.
  EXPECT_THROW(read_all(built->arun_a2a_stream("hi", rt::Value("not a mapping"))), rt::TypeError);
}

// Needs no fixture, since events are handed straight to the agent's classifier and no model is
// called. The order of choice is authorisation, then tool calls, then a final answer, then plain
// text in progress; an event that fits none gives no item.
TEST(GoogleADKStatusItems, EachEventGivesAtMostOneItemChosenInOrder) {
  auto built = std::make_shared<GoogleADKAgent>(
      GoogleADKAgentOptions{.name = "helper", .instruction = "i", .model = "gemini-test"});
  const adk::Part call = adk::Part::from_function_call({"c1", "get_weather", rt::Map{{"city", "Oslo"}}});
  const adk::Part other_call = adk::Part::from_function_call({"c2", "get_time", std::nullopt});
  // The added text would make a progress or completion item on its own, so this event shows that
  // the authorisation check comes before the others.
  adk::Event auth_with_text = credential_event({{"c1", std::nullopt}}, std::vector<std::string>{"c1"});
  auth_with_text.content->parts.push_back(adk::Part::from_text("ignored"));
  struct Case {
    const char* name;
    adk::Event event;
    std::optional<std::string> item;
    bool is_final;
  } cases[] = {
      {"auth first", auth_with_text, "auth_required", true},
      {"calls with text", model_event({adk::Part::from_text("x"), call, other_call}),
       "working: Processing with tools: get_weather, get_time", false},
      {"final text", model_event({adk::Part::from_text(" Done. ")}), "completed: Done.", true},
      {"final without text", model_event({}), "completed: Task completed successfully.", true},
      {"responses only",
       adk::Event::make("e", "helper",
                        adk::Content{"user", {adk::Part::from_function_response({"c1", "f", {}})}}),
       std::nullopt, false},
      {"user text", adk::Event::make("e", "user", adk::Content{"user", {adk::Part::from_text("hi")}}),
       "working: hi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pending;
    // The second result tells the stream reader whether to stop after this item. The pending list
    // is passed in by the caller and must stay empty in all of these cases.
    auto [item, is_final] = built->process_adk_event(c.event, pending);
    EXPECT_EQ(is_final, c.is_final);
    EXPECT_TRUE(pending.empty());
    if (!c.item) {
      EXPECT_FALSE(item);
      continue;
    }
    ASSERT_TRUE(item);
    // The authorisation item's content is a map, not a text, so only its status is compared; the
    // others show status and text.
    const std::string shown = item->get("status").as_text() +
                              (item->get("content").is_text() ? ": " + item->get("content").as_text() : "");
    EXPECT_EQ(shown, *c.item);
  }
  // Called directly with no calls in the event, the name list is empty and only the prefix with
  // its trailing space remains.
  EXPECT_EQ(built->handle_tool_calls_event(model_event({}))["content"], rt::Value("Processing with tools: "));
}

// Yields the events, then throws on the pull after the last one. A reader that stops at the final
// event never reaches the throw, which is how the tests tell stopping from reading on.
rt::AsyncStream<adk::Event> failing_after(std::vector<adk::Event> events) {
  for (adk::Event& event : events) co_yield std::move(event);
  throw rt::RuntimeError("runner broke");
}

TEST_F(GoogleADKTest, StatusItemsEndOnACompletingOrFailedItemWhateverTheEventsDo) {
  auto built = make_agent();
  const adk::Event tools = model_event({adk::Part::from_function_call({"c", "f", std::nullopt})});
  // Authored by the user, so it counts as progress rather than as a final answer; the model's text
  // further down is final.
  const adk::Event text_one =
      adk::Event::make("e", "user", adk::Content{"user", {adk::Part::from_text("one")}});
  const adk::Event text_two =
      adk::Event::make("e", "user", adk::Content{"user", {adk::Part::from_text("two")}});
  const adk::Event final_answer = model_event({adk::Part::from_text("answer")});
  // The closing item used when the events run out before any of them was final, even if progress
  // items were already sent.
  const std::string none = "completed: No specific response was generated, but the task completed.";
  struct Case {
    const char* name;
    rt::AsyncStream<adk::Event> events;
    std::vector<std::string> items;
  } cases[] = {
      {"no event", events_of({}), {none}},
      {"tools, then the end", events_of({tools}), {"working: Processing with tools: f", none}},
      {"two texts, then the end", events_of({text_one, text_two}), {"working: one", "working: two", none}},
      // Reading past the final event would raise.
      {"final, then more", failing_after({text_one, final_answer}), {"working: one", "completed: answer"}},
      {"a failure after two items",
       failing_after({text_one, tools}),
       {"working: one", "working: Processing with tools: f", "failed: Error in A2A streaming: runner broke"}},
  };
  // The loop variable is not const because each stream is moved out and can be read once only.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statuses(read_all(built->status_items(std::move(c.events), "s-1"))), c.items);
  }
  EXPECT_TRUE(
      has_line(logs.messages(rt::logging::ERROR), "Error in A2A streaming: runner broke (Session: s-1)"));
}

TEST_F(GoogleADKTest, CancellationYieldsCanceledAndRaisesOnTheNextPull) {
  script(kAdkWeatherScript);
  // The tool sleeps far longer than the test runs, so the stream is still waiting on it when the
  // cancellation arrives.
  auto waiting = city_function("get_weather",
                               [](rt::Map, std::shared_ptr<adk::ToolContext>) -> rt::Awaitable<rt::Value> {
                                 co_await rt::sleep(30);
                                 co_return rt::Value("late");
                               });
  auto built = make_agent(rt::Value::list({rt::Value(waiting)}));
  std::vector<rt::Map> items;
  bool raised = false;
  // Cancellation is seen in two steps. It first surfaces as a last canceled item, which the reader
  // stores like any other; the reader's next pull then raises, which ends its loop and its task.
  rt::run([&]() -> rt::Awaitable<void> {
    // Signals that the first item has arrived. Cancelling earlier could stop the reader before the
    // tool call was reported, and the expected list would not hold.
    auto first = std::make_shared<rt::Event>();
    // The reader gets everything as parameters, which live in its own coroutine frame. The lambda
    // object dies at the end of this statement while the task runs on, so captures would dangle;
    // items is a reference, but it outlives the whole run.
    auto reader = rt::spawn([](std::shared_ptr<GoogleADKAgent> a, std::vector<rt::Map>& out,
                               std::shared_ptr<rt::Event> got_one) -> rt::Awaitable<void> {
      auto stream = a->arun_a2a_stream("weather?", rt::make_map({{"thread_id", "t-c"}}));
      while (auto item = co_await stream.next()) {
        out.push_back(*item);
        got_one->set();
      }
    }(built, items, first));
    // The time limit turns a stream that never yields into a failure instead of a hang.
    co_await rt::wait_for(first->wait(), 10.0);
    reader.cancel();
    try {
      // Waiting for the task after cancelling lets it store the canceled item, and rethrows the
      // cancellation here.
      co_await reader.wait();
    } catch (const rt::CancelledError&) {
      raised = true;
    }
  }());
  EXPECT_TRUE(raised);
  EXPECT_EQ(statuses(items), (std::vector<std::string>{"working: Processing with tools: get_weather",
                                                       "canceled: The operation was canceled."}));
  EXPECT_TRUE(has_line(logs.messages(rt::logging::WARNING), "A2A stream canceled for session t-c."));
}

}  // namespace
