// The information and connector tools in ReAct agents over real HTTP on loopback: the scripted
// OpenAI-compatible server plays the models (replies pushed in order), the connector platform
// stand-in plays the platform.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "examples/tools/langchain_currency_exchange_tool.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/langgraph_streaming_tool.hpp"
#include "examples/tools/mock_retrieval_tool.hpp"
#include "examples/tools/pr_details_tarvo_tool.hpp"
#include "examples/tools/serper_tool.hpp"
#include "examples/tools/stock_tools.hpp"
#include "examples/tools/tests/tool_values.hpp"
#include "examples/tools/time_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/async.hpp"
#include "tests/agents/tools_connector_support.hpp"
#include "tests/fakes/fake_model_server.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace fakes = ornil::fakes;
namespace tools = ornil_agents::examples::tools;
namespace ag = ornil_agents::agent;
using ornil_agents::schema::A2AStreamEventType;
using ornil_core::Chunk;

// Scripts one model turn that asks for tools. All the calls in the vector belong to the same turn,
// and the agent comes back with their results in its next request, so another reply must be queued
// after this one.
fakes::ScriptedReply calls_with_usage(std::vector<fakes::ScriptedToolCall> tool_calls) {
  fakes::ScriptedReply reply;
  reply.tool_calls = std::move(tool_calls);
  reply.usage = fakes::ScriptedUsage{1, 1};
  return reply;
}

// Scripts a turn of plain text with no tool calls, which ends the run of the agent that receives
// it.
fakes::ScriptedReply says(std::string text) {
  fakes::ScriptedReply reply = fakes::ScriptedReply::text(std::move(text));
  reply.usage = fakes::ScriptedUsage{1, 1};
  return reply;
}

using example_tools_test::tenant;

// Stream records are turned into maps by stream(), so the type is compared in its value form
// rather than as the enum.
bool is(const rt::Value& event, A2AStreamEventType type) {
  return event.get("event_type") == rt::to_value(type);
}

// Tests queue the model's replies first, then run an agent, then read what the model and the
// platform were sent. GoogleTest builds a new fixture for each test, so queued replies and
// recorded requests do not carry over from one test to another.
class ExampleToolsInfoAgent : public tools_test::ConnectorFixture {
 protected:
  ExampleToolsInfoAgent() {
    // Rows for list_projects, the call that the pull-request test expects to see before any
    // get_pull.
    platform->set_rows("github", "list_projects", tools_test::rows({1}).as_list(), 10);
    // All three body fields hold the same phrase, so a single search for it shows whether any of
    // them leaked into a tool's result.
    for (auto [number, title] : {std::pair{7, "Fix paging"}, std::pair{8, "Add retries"}})
      platform->add_pull_request("octo", "widgets",
                                 rt::Value::map({{"number", number},
                                                 {"title", title},
                                                 {"body", "secret plans"},
                                                 {"body_html", "<p>secret plans</p>"},
                                                 {"body_text", "secret plans"},
                                                 {"state", "open"}}));
  }

  // The fake server's address is part of the model name. Tests also put this name in
  // DEFAULT_MODEL, so that an agent created inside a tool talks to the same server and draws from
  // the same queue of replies.
  std::string model_name() const { return "openai-compatible/fake-model@" + model->base_url(); }

  // Builds an agent on the fake model. tool_configs is keyed by tool name and holds the agent's
  // own settings, which a request may override through its metadata; left out, it is null.
  std::shared_ptr<ag::LangGraphReactAgent> agent(rt::Value tools, rt::Value tool_configs = {}) {
    ag::ReactAgentOptions options{.name = "info_agent", .instruction = "Use the tools."};
    options.model = model_name();
    options.tools = std::move(tools);
    options.tool_configs = std::move(tool_configs);
    // No retries: a mistake in the script fails at once.
    options.config = rt::Map{{"lm_credentials", "sk-test"}, {"lm_retry_config", rt::Map{{"max_retries", 0}}}};
    return ag::make_agent<ag::LangGraphReactAgent>(std::move(options));
  }

  // The records of one run of the agent's A2A stream.
  static std::vector<rt::Value> stream(ag::LangGraphReactAgent& agent, std::string query,
                                       rt::Map kwargs = {}) {
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would live in the lambda object.
    auto all = [](ag::LangGraphReactAgent* a, std::string q,
                  rt::Map k) -> rt::Awaitable<std::vector<rt::Value>> {
      std::vector<rt::Value> events;
      rt::AsyncStream<ornil_agents::schema::A2AEvent> records =
          a->arun_a2a_stream(std::move(q), std::move(k));
      while (auto record = co_await records.next()) events.push_back(rt::make_map(std::move(*record)));
      co_return events;
    };
    // Blocks until the stream has ended, so callers get the complete list of events in the order
    // they came.
    return rt::run(all(&agent, std::move(query), std::move(kwargs)));
  }

  // The content of the last tool message the model was sent in request `index`.
  std::string tool_result_sent(std::size_t index) const {
    // Each tool message overwrites the one before, so the last wins; with none the result is an
    // empty string. An index past the recorded requests throws from at(). Index 0 is the first
    // request, sent before any tool has run, so results appear from index 1 on.
    const std::vector<fakes::RecordedRequest> requests = model->requests();
    std::string content;
    for (const rt::Value& message : requests.at(index).body.get("messages").as_list())
      if (message.get("role") == rt::Value("tool")) content = message.get("content").str();
    return content;
  }

  // agent() passes a key of its own in its config; this one serves code that looks in the
  // environment instead.
  ornil::testing::ScopedEnv openai_key{"OPENAI_API_KEY", "sk-test"};
  fakes::ServerThread<fakes::FakeModelServer> model;
};

TEST_F(ExampleToolsInfoAgent, SearchRetrievalAndTimeInOneTurnGiveTheirReferences) {
  // The streaming tool runs an agent of its own, which takes its model from this variable, so it
  // is set before the tools are made.
  ornil::testing::ScopedEnv inner_model("DEFAULT_MODEL", model_name());
  auto search = std::make_shared<tools::MockGoogleSerperTool>();
  auto retrieval = std::make_shared<tools::MockRetrievalTool>();
  auto clock = std::make_shared<tools::TimeTool>();
  // Every chat-layer tool of the examples' information and connector set, as the model is told of them.
  const std::vector<lc::ToolPtr> all = {search,
                                        retrieval,
                                        clock,
                                        std::make_shared<tools::CurrencyExchangeTool>(),
                                        tools::langchain_arithmetic_tools::add_numbers(),
                                        tools::langchain_weather_tool::weather_tool(),
                                        std::make_shared<tools::LangGraphStreamingTool>(),
                                        tools::get_stock_price(),
                                        tools::get_stock_news(),
                                        std::make_shared<tools::GitHubPRDetailsTool>()};
  // The order of the list matters: the schemas sent to the model are later matched with the tools
  // index by index.
  rt::List list;
  for (const lc::ToolPtr& tool : all) list.push_back(rt::Value(tool));
  auto helper = agent(rt::make_list(std::move(list)));

  // One turn asks for three tools at once, so the second request carries three results and the
  // second reply closes the run.
  model->push(calls_with_usage({{"call_s", "google_serper", R"({"query": "NeoAI"})"},
                                {"call_r", "mock_retrieval", R"({"query": "Get test information"})"},
                                {"call_t", "time_tool", "{}"}}));
  model->push(says("NeoAI researches AI."));
  const std::vector<rt::Value> events =
      stream(*helper, "Tell me about NeoAI", {{"configurable", rt::Map{{"thread_id", "refs"}}}});

  // Three results, none of which carries the run's references; the final answer carries them all.
  std::vector<rt::Value> results;
  std::optional<rt::Value> final_answer;
  for (const rt::Value& event : events) {
    if (is(event, A2AStreamEventType::TOOL_RESULT)) results.push_back(event);
    if (is(event, A2AStreamEventType::FINAL_RESPONSE)) final_answer = event;
  }
  // The order in which the three results arrive is not checked, only their number.
  ASSERT_EQ(results.size(), 3u);
  for (const rt::Value& result : results) EXPECT_TRUE(result.get("references").is_null());
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->get("content"), rt::Value("NeoAI researches AI."));
  std::vector<std::string> search_ids, retrieval_contents, time_contents;
  // References are sorted into groups by tool, so the order between tools is free while the order
  // within each tool is still checked.
  for (const rt::Value& reference : final_answer->get("references").as_list()) {
    auto chunk = reference.object_as<Chunk>();
    ASSERT_TRUE(chunk);
    const rt::Value& metadata = chunk->metadata;
    // Only the search references are expected to have a file_id. What is neither search nor
    // retrieval must match the time tool's metadata exactly, so a reference from an unexpected
    // source fails there.
    if (metadata.contains("file_id")) {
      EXPECT_EQ(metadata.get("source_type"), rt::Value("website"));
      search_ids.push_back(metadata.get("file_id").as_text());
    } else if (metadata.get("tool_name") == rt::Value("mock_retrieval")) {
      retrieval_contents.push_back(chunk->content.as_text());
    } else {
      EXPECT_EQ(metadata, rt::Value::map({{"tool_name", "time_tool"}}));
      time_contents.push_back(chunk->content.as_text());
    }
  }
  EXPECT_EQ(search_ids, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(retrieval_contents,
            (std::vector<std::string>{"Mock reference 1 for query: Get test information",
                                      "Mock reference 2 for query: Get test information"}));
  ASSERT_EQ(time_contents.size(), 1u);
  // Eight characters of date, a space and eight of time make 17. The length is checked because the
  // time itself changes from run to run.
  EXPECT_EQ(time_contents[0].size(), 17u);  // 05/15/24 17:30:00

  // The tools as the model was told of them: names, untrimmed descriptions, whole schemas.
  const rt::Value told = model->requests().at(0).body.get("tools");
  // Stops the test here if a tool is missing or extra, since the loop below indexes both lists
  // together.
  ASSERT_EQ(told.as_list().size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const rt::Value function = told.as_list()[i].get("function");
    EXPECT_EQ(function.get("name"), rt::Value(all[i]->name));
    EXPECT_EQ(function.get("description"), rt::Value(all[i]->description)) << all[i]->name;
    EXPECT_EQ(function.get("parameters"), rt::Value(all[i]->args_schema.json_schema())) << all[i]->name;
  }
  // The raw text is searched as well, because parsing hides how the body was written: here the
  // newlines and indentation of the descriptions must appear as JSON escapes, and the numeric
  // bounds must be present in the schemas.
  const std::string raw = model->requests().at(0).raw_body;
  for (
      const char* piece :
      {R"("\n    Useful for searching the web using the Google Serper API (mocked).\n    Input should be a search query.\n    ")",
       R"("\n    Useful for getting the current time in a specified format or the default format.\n    Default format: '%m/%d/%y %H:%M:%S' (e.g., '05/15/24 17:30:00')\n    ")",
       R"("Gets the weather for a specified city.\n\n    Args:\n        city: The name of the city to get weather for.\n\n    Returns:\n        A string describing the weather conditions.\n    ")",
       R"("exclusiveMinimum":0)", R"("minItems":1)", R"("maxItems":50)", R"("minimum":0)"})
    EXPECT_NE(raw.find(piece), std::string::npos) << piece;
}

TEST_F(ExampleToolsInfoAgent, CurrencyConvertsAtTheAgentsTenantUnlessARequestNamesAnother) {
  auto helper = agent(rt::Value::list({rt::Value(std::make_shared<tools::CurrencyExchangeTool>())}),
                      rt::Value::map({{"currency_exchange", tenant("premium_corp", "vintage_key_908")}}));
  // Queues a tool call and a closing text, runs the agent, and returns what the tool answered. The
  // recorded requests pile up across calls, two for each, so the last index is 1 after the first
  // call and 3 after the second.
  auto ask = [&](rt::Map kwargs) {
    model->push(calls_with_usage({{"call_c", "currency_exchange",
                                   R"({"amount": 100, "from_currency": "USD", "to_currency": "EUR"})"}}));
    model->push(says("Converted."));
    rt::run(helper->arun("Convert 100 USD to EUR", std::move(kwargs)));
    return tool_result_sent(model->requests().size() - 1);
  };
  // Wraps a tenant entry in the shape a request uses: metadata, then tool_configs, then the tool's
  // name.
  const auto request_tenant = [](rt::Value entry) {
    return rt::Map{
        {"metadata", rt::Value::map({{"tool_configs", rt::Value::map({{"currency_exchange", entry}})}})}};
  };
  // With no metadata the agent's own tenant applies, and 100 USD comes out as 85.00 EUR. The other
  // tenant below gets 150.00 for the same amount, so the figure itself also shows whose rate was
  // used.
  EXPECT_EQ(ask({}), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  EXPECT_EQ(ask(request_tenant(tenant("standard_business", "baseline_key_807"))),
            "💱 100.0 USD = 150.00 EUR (tenant: standard_business)");
  // Asked again without metadata, the agent is back at its own tenant: an override lasts for one
  // run and leaves nothing behind.
  EXPECT_EQ(ask({}), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  // A known tenant with the wrong key is refused by name; the call does not fall back to the
  // agent's valid tenant.
  EXPECT_EQ(ask(request_tenant(tenant("standard_business", "guessed"))),
            "❌ Invalid tenant: standard_business");
}

TEST_F(ExampleToolsInfoAgent, StreamingToolRunsItsInnerAgentAndItsEventsReachTheOuterStream) {
  ornil::testing::ScopedEnv inner_model("DEFAULT_MODEL", model_name());
  auto helper =
      agent(rt::Value::list({rt::Value(std::make_shared<tools::LangGraphStreamingTool>())}),
            rt::Value::map({{"langgraph_streaming_tool", rt::Value::map({{"time_format", "%Y-%m-%d"}})}}));
  auto run = [&](rt::Map kwargs) {
    // Outer and inner agent share one queue, so the replies must be pushed in the order of the
    // nested calls: the outer asks for the streaming tool, the inner asks for weather and time,
    // the inner answers, the outer answers. A reply out of place would go to the wrong agent.
    model->push(calls_with_usage(
        {{"call_o", "langgraph_streaming_tool", R"({"query": "Time and weather in Tokyo?"})"}}));
    model->push(calls_with_usage({{"call_w", "weather_tool", R"({"city": "Tokyo"})"},
                                  {"call_t", "time_tool", R"({"datetime_format": "%Y"})"}}));
    model->push(says("Tokyo has clear skies."));
    model->push(says("All done."));
    // Forgets the requests of an earlier run, so that in every run index 0 is the outer agent's
    // first request, 1 and 2 are the inner agent's, and 3 is the outer agent's second.
    model->clear_requests();
    return stream(*helper, "What about Tokyo?", std::move(kwargs));
  };

  const std::vector<rt::Value> events = run({});
  const std::vector<fakes::RecordedRequest> requests = model->requests();
  // Two requests from each agent. The check must stop the test on a mismatch, because the lines
  // below index into the list.
  ASSERT_EQ(requests.size(), 4u);
  // The inner agent's first request carries the configured format before the query.
  EXPECT_EQ(fakes::last_user_text(requests[1].body), "[Time format: %Y-%m-%d] Time and weather in Tokyo?");
  // The outer model reads the inner agent's answer as the tool's result.
  EXPECT_EQ(tool_result_sent(3), "Tokyo has clear skies.");

  // The inner agent's own calls and results are re-emitted into the outer stream.
  std::vector<std::string> inner_results;
  bool inner_call_seen = false;
  for (const rt::Value& event : events) {
    // Skips the outer agent's own events, including its call of the streaming tool, so only what
    // the inner agent emitted is counted.
    if (event.get("metadata").get("agent_name") != rt::Value("internal_time_weather_agent")) continue;
    if (is(event, A2AStreamEventType::TOOL_CALL)) inner_call_seen = true;
    if (is(event, A2AStreamEventType::TOOL_RESULT))
      inner_results.push_back(event.get("tool_info").get("name").str());
  }
  EXPECT_TRUE(inner_call_seen);
  // Both tools are called in the same turn, so the test sorts their names rather than rely on
  // which result comes first.
  std::sort(inner_results.begin(), inner_results.end());
  EXPECT_EQ(inner_results, (std::vector<std::string>{"time_tool", "weather_tool"}));

  // A request's own format replaces the agent's.
  run({{"metadata",
        rt::Value::map({{"tool_configs", rt::Value::map({{"langgraph_streaming_tool",
                                                          rt::Value::map({{"time_format", "%H:%M"}})}})}})}});
  EXPECT_EQ(fakes::last_user_text(model->requests().at(1).body),
            "[Time format: %H:%M] Time and weather in Tokyo?");
}

TEST_F(ExampleToolsInfoAgent, StreamingToolsPlainRunsAnswerWithTheInnerAgentsOutputAndNoPrefix) {
  ornil::testing::ScopedEnv inner_model("DEFAULT_MODEL", model_name());
  // The tool is used directly, with no outer agent to give it a time_format, which is why the
  // query reaches the model unchanged.
  auto tool = std::make_shared<tools::LangGraphStreamingTool>();
  model->push(says("It is sunny."));
  EXPECT_EQ(rt::run(tool->ainvoke(rt::Map{{"query", "Weather in Tokyo?"}})), rt::Value("It is sunny."));
  EXPECT_EQ(fakes::last_user_text(model->requests().back().body), "Weather in Tokyo?");
  model->push(says("Still sunny."));
  EXPECT_EQ(tool->_run("And now?"), "Still sunny.");
  // The plain _run has to refuse when called from within a running event loop. No reply is queued
  // for it, since the call is expected to throw before it asks the model anything. The co_return
  // makes this lambda a coroutine, so its body runs on the loop.
  auto inside_a_loop = [&]() -> rt::Awaitable<void> {
    EXPECT_THROW(tool->_run("And now?"), rt::RuntimeError);
    co_return;
  };
  rt::run(inside_a_loop());
}

TEST_F(ExampleToolsInfoAgent, PullRequestsComeFromThePlatformWithoutTheirBodies) {
  auto helper = agent(rt::Value::list({rt::Value(std::make_shared<tools::GitHubPRDetailsTool>())}));
  model->push(calls_with_usage(
      {{"call_p", "github_prs_details", R"({"repository": "octo/widgets", "pr_numbers": [7, 8]})"}}));
  model->push(says("Two pull requests."));
  rt::run(helper->arun("What are PRs 7 and 8 of octo/widgets?", {}));

  // The project list is fetched once, then each pull request in the order the model gave its
  // number. The repository "octo/widgets" is split at the slash into owner and repo for the
  // request bodies below.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /apps/github/endpoints/list_projects",
                                               "POST /apps/github/endpoints/get_pull",
                                               "POST /apps/github/endpoints/get_pull"}));
  EXPECT_EQ(platform->requests()[1].body,
            rt::Value::map({{"owner", "octo"}, {"repo", "widgets"}, {"pull_number", 7}}));
  EXPECT_EQ(platform->requests()[2].body,
            rt::Value::map({{"owner", "octo"}, {"repo", "widgets"}, {"pull_number", 8}}));
  // Request 1 is the model's second, the first to carry the tool's result.
  const std::string result = tool_result_sent(1);
  for (const char* present : {"Fix paging", "Add retries", "open"})
    EXPECT_NE(result.find(present), std::string::npos) << result;
  // Searching for "body" covers the names of all three body fields at once, so neither their text
  // nor their keys may reach the model.
  for (const char* absent : {"secret plans", "body"})
    EXPECT_EQ(result.find(absent), std::string::npos) << result;

  // With the platform down the model reads the fallback.
  ornil::testing::ScopedEnv closed("TARVO_API_BASE_URL", "http://127.0.0.1:1");
  // Comes after the variable is changed and before the new agent runs, so that the settings are
  // taken afresh with the closed address.
  ornil_agents::tools::reset_tarvo_settings_for_tests();
  auto offline = agent(rt::Value::list({rt::Value(std::make_shared<tools::GitHubPRDetailsTool>())}));
  // Starts the request count again, so that index 1 below is the second request of this run and
  // not of the earlier one.
  model->clear_requests();
  model->push(calls_with_usage(
      {{"call_p", "github_prs_details", R"({"repository": "octo/widgets", "pr_numbers": [7]})"}}));
  model->push(says("The platform is down."));
  rt::run(offline->arun("What is PR 7 of octo/widgets?", {}));
  // The model's closing text is scripted and proves nothing, so the check is on the tool result it
  // was sent. The run itself must end normally: the outage reaches the model as text, not as an
  // exception.
  EXPECT_NE(tool_result_sent(1).find("TARVO Connector is unavailable."), std::string::npos)
      << tool_result_sent(1);
}

}  // namespace
