/*
 * Runs the recall agent end to end between two fake servers, one playing the model from queued
 * replies and one the memory service. A run asks the model once, carries out the memory searches
 * it calls for or a default one, gathers the hits once per id and returns the query with the
 * memory block after it. A model reply has to be pushed before each run. The tests then read what
 * reached the two servers, and some call the agent's single steps directly with states made by
 * hand.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <date/date.h>
#include <gtest/gtest.h>

#include "ornil_agents/agent/recall_agent.hpp"
#include "ornil_agents/agent/system_instruction_context.hpp"
#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/memory/simple_memory.hpp"
#include "ornil_agents/tools/memory_search_tool.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/async/run.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace mem = ornil_agents::memory;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::agent;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ScriptedToolCall;
using ornil::testing::ScopedEnv;

rt::Value human(std::string text) { return rt::Value(std::make_shared<lc::HumanMessage>(std::move(text))); }
rt::Value tool_message(std::string text) {
  return rt::Value(std::make_shared<lc::ToolMessage>(std::move(text), ""));
}

// Builds a model reply made of tool calls, numbered call_0, call_1 and so on. The arguments are
// JSON text and are passed on as written.
ScriptedReply searches(std::vector<std::pair<std::string, std::string>> calls) {
  ScriptedReply reply;
  int n = 0;
  for (auto& [name, args] : calls) reply.tool_calls.push_back({"call_" + std::to_string(n++), name, args});
  return reply;
}

class MemoryRecall : public ::testing::Test {
 protected:
  // Done in the constructor's body, after the members are set up: the adapter needs the key and
  // the service's address in the environment.
  MemoryRecall() { memory = std::make_shared<mem::Mem0Memory>(); }

  // Overwrites the model and the credentials, and leaves the other options as the caller set them.
  ReactAgentOptions on_fake_model(ReactAgentOptions options = {}) {
    options.model = "openai-compatible/fake-model@" + model->base_url();
    options.config = rt::Map{{"lm_credentials", "sk-test"}};
    return options;
  }
  // memory_agent_id is the user whose memories are searched when a run names no other.
  std::shared_ptr<MemoryRecallAgent> recall(rt::Map kwargs = {{"memory_agent_id", "agent-own"}}) {
    ReactAgentOptions options = on_fake_model();
    options.kwargs = std::move(kwargs);
    return make_agent<MemoryRecallAgent>(memory, std::move(options));
  }
  // Runs the agent to its end and returns the output text, which starts with the query.
  std::string output(MemoryRecallAgent& agent, std::string query, rt::Map kwargs = {}) {
    return rt::run_blocking(agent.arun(std::move(query), std::move(kwargs))).get("output").as_text();
  }
  std::vector<ornil::fakes::RecordedRequest> searches_sent() { return service->requests(); }

  // The order matters as in a chain: the manager before its logger's capture, the service before
  // the variable holding its address.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture{manager.get_logger("ornil_agents.agent.recall_agent")};
  ornil::fakes::ServerThread<FakeMemoryServer> service;
  ornil::fakes::ServerThread<FakeModelServer> model;
  ScopedEnv key{"MEM0_API_KEY", "test-key"};
  ScopedEnv url{"MEM0_BASE_URL", service->base_url()};
  std::shared_ptr<mem::Mem0Memory> memory;
};

TEST_F(MemoryRecall, NameInstructionAndToolsAreItsOwnAndItNeverSaves) {
  // Saving is asked for here and must still come out as false.
  auto agent = recall({{"memory_agent_id", "agent-own"}, {"save_interaction_to_memory", true}});
  EXPECT_EQ(agent->name, "MemoryRecallAgent");
  EXPECT_FALSE(agent->save_interaction_to_memory);
  ASSERT_EQ(agent->resolved_tools.size(), 1u);
  auto tool = std::dynamic_pointer_cast<ornil_agents::tools::Mem0SearchTool>(agent->resolved_tools[0]);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->default_user_id, "agent-own");
  // With no provider set, the tool falls back to the default user.
  EXPECT_FALSE(tool->user_id_provider);

  auto given = [](auto set) {
    ReactAgentOptions options;
    set(options);
    return options;
  };
  // The agent sets these three itself, so giving one is an error even if the value is empty, as
  // with the tools. "name" is tried both as an option and as a keyword.
  struct Case {
    const char* keyword;
    ReactAgentOptions options;
  } cases[] = {{"name", given([](ReactAgentOptions& o) { o.name = "mine"; })},
               {"instruction", given([](ReactAgentOptions& o) { o.instruction = "Be brief"; })},
               {"tools", given([](ReactAgentOptions& o) { o.tools = rt::make_list(); })},
               {"name", given([](ReactAgentOptions& o) {
                  o.kwargs = {{"name", "x"}};
                })}};
  for (auto& c : cases) {
    try {
      make_agent<MemoryRecallAgent>(memory, on_fake_model(c.options));
      FAIL() << c.keyword;
    } catch (const rt::TypeError& e) {
      EXPECT_EQ(
          std::string(e.what()),
          std::string("MemoryRecallAgent() got multiple values for keyword argument '") + c.keyword + "'");
    }
  }
  // The agent needs a memory it can search; SimpleMemory is refused at construction.
  EXPECT_THROW(make_agent<MemoryRecallAgent>(std::make_shared<mem::SimpleMemory>(), on_fake_model()),
               rt::ValueError);

  // A back end of its own still saves nothing.
  auto with_backend = recall({{"memory_backend", "mem0"}});
  // An empty text holds no tool calls, so the run goes on with the default search.
  model->push(ScriptedReply::text(""));
  output(*with_backend, "remember me");
  for (const auto& request : searches_sent()) EXPECT_NE(request.path, "/v1/memories/");
}

TEST_F(MemoryRecall, TheInstructionIsBuiltAtEachTurnWithBothDateParagraphs) {
  const std::string instruction = MemoryRecallAgent::_build_simple_instruction();
  const std::string date = get_current_date_context();
  // The date context must come first; rfind with position 0 compares the start only.
  EXPECT_EQ(instruction.rfind(date + "\n\nYou are a Memory Recall Agent that ONLY decides", 0), 0u);
  for (const char* line :
       {"\n   but you MAY make multiple calls when clearly needed (e.g., separate topics or distinct\n",
        "\n   - If the user implies a time frame (e.g., \"yesterday\", \"last week\"), set `time_period`.\n",
        "\n     and set `limit=10`.\n",
        "\n - Make one or more tool calls as needed; avoid duplicates or redundant calls.\n\n"
        "Reference guidance:\nMemory Recall Guidance:\n",
        "\n  conversation/chat/discussion by the user.\n"})
    EXPECT_NE(instruction.find(line), std::string::npos) << line;
  const std::string last_line = "\n  to retrieve memories based on that time period.";
  // The guidance has to be the very end of the text, with no line break after it.
  EXPECT_EQ(instruction.substr(instruction.size() - last_line.size()), last_line);

  // 16:59 UTC is 23:59 in a zone seven hours ahead, so the two minutes added below lead to 00:01
  // on 10 March there. The clock is set only after the texts above were compared under the normal
  // one.
  rt::clock::TestClock clock(date::sys_days{date::year{2025} / 3 / 9} + std::chrono::hours(16) +
                             std::chrono::minutes(59));  // 23:59 in Jakarta
  auto agent = recall();
  // One reply for each of the two runs.
  model->push(ScriptedReply::text(""));
  model->push(ScriptedReply::text(""));
  output(*agent, "first");
  clock.advance(std::chrono::minutes(2));  // past midnight
  output(*agent, "second");
  // The system text is the first message of the i-th request to the model.
  auto system_text = [&](size_t i) {
    return model->requests().at(i).body.get("messages").as_list()[0].get("content").as_text();
  };
  const std::string first = system_text(0);
  const std::string second = system_text(1);
  EXPECT_EQ(first.rfind("Very important", 0), 0u);
  EXPECT_NE(first.find("The current date is 2025-03-09"), std::string::npos);
  EXPECT_NE(second.find("The current date is 2025-03-10"), std::string::npos);
  EXPECT_EQ(second.find("2025-03-09"), std::string::npos);  // neither paragraph is frozen
  const std::string paragraph = "Very important: The user's timezone is";
  // The second find starts one character after the first match, so it succeeds only if the
  // paragraph occurs again.
  EXPECT_NE(second.find(paragraph, second.find(paragraph) + 1), std::string::npos);  // twice
}

TEST_F(MemoryRecall, TheModelsSearchCallsRunInOrderAndOthersAreIgnored) {
  // Both belong to the agent's own user, since the run below names no other.
  service->seed(rt::Map{{"id", "a"},
                        {"memory", "Trip to Oslo in May"},
                        {"user_id", "agent-own"},
                        {"created_at", "2024-05-14T08:00:00Z"}});
  service->seed(rt::Map{{"id", "b"},
                        {"memory", "Allergic to peanuts"},
                        {"user_id", "agent-own"},
                        {"created_at", "2023-01-02"}});
  auto agent = recall();
  // Two searches with a foreign tool call between them. The foreign call is dropped and does not
  // take up a number: the searches are logged as #0 and #1.
  model->push(
      searches({{"built_in_mem0_search", R"({"query": "Oslo trip"})"},
                {"weather", R"({"city": "Oslo"})"},
                {"built_in_mem0_search", R"({"query": "Oslo peanuts", "time_period": "last week"})"}}));
  const std::string out = output(*agent, "What about Oslo?");
  EXPECT_EQ(model->requests().size(), 1u);  // one model turn, the results never shown to it
  ASSERT_EQ(searches_sent().size(), 2u);
  EXPECT_EQ(searches_sent()[0].body.get("query"), rt::Value("Oslo trip"));
  EXPECT_EQ(searches_sent()[1].body.get("query"), rt::Value("Oslo peanuts"));
  // The query, an empty line, then the block, which here ends with its closing tag and no line
  // breaks after it. The second search matches both memories.
  EXPECT_EQ(
      out,
      "What about Oslo?\n\n<RELEVANT_MEMORY>\n- [2024-05-14] Trip to Oslo in May\n- [2023-01-02] Allergic to "
      "peanuts\n</RELEVANT_MEMORY>");  // "a" found twice, listed once
  const auto lines = capture.messages(logging::INFO);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Executing memory search tool call #0 with args: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Executing memory search tool call #1 with args: ", 0), 0u);
}

TEST_F(MemoryRecall, WithoutSearchCallsOneDefaultSearchRuns) {
  auto agent = recall();
  const std::string long_query(300, 'q');
  // The first reply has no tool call at all. The second names the tool in another case, which does
  // not match, so it too leads to the default search. Its query of 300 characters is cut to the
  // first 128 for the search.
  struct Case {
    ScriptedReply reply;
    std::string query;
    rt::Value sent_query;
  } cases[] = {
      {ScriptedReply::text("I would search"), "Where is my passport?", "Where is my passport?"},
      {searches({{"Built_In_Mem0_Search", "{}"}}), long_query, std::string(128, 'q')},
  };
  for (auto& c : cases) {
    // Earlier requests are cleared so that the count below belongs to this case alone.
    service->clear_requests();
    model->push(c.reply);
    // The output keeps the query at full length, though the search sent a shorter one.
    EXPECT_EQ(output(*agent, c.query), c.query);  // nothing found: the query alone
    ASSERT_EQ(searches_sent().size(), 1u);
    EXPECT_EQ(searches_sent()[0].body.get("query"), c.sent_query);
    // The agent's own limit of 10, not the memory's default of 5.
    EXPECT_EQ(searches_sent()[0].body.get("top_k"), rt::Value(10));
  }
  // The "Executing" lines are for calls made by the model; the default search writes none at this
  // level.
  EXPECT_TRUE(capture.messages(logging::INFO).empty());
  // An empty query and an absent one both become null, so neither is searched for as text.
  EXPECT_EQ(MemoryRecallAgent::_build_default_mem0_args(std::string()),
            (rt::Map{{"query", nullptr}, {"limit", 10}}));
  EXPECT_EQ(MemoryRecallAgent::_build_default_mem0_args(std::nullopt),
            (rt::Map{{"query", nullptr}, {"limit", 10}}));
}

TEST_F(MemoryRecall, TheRunDecidesWhoseMemoriesAndItsMetadataNarrowsThem) {
  auto agent = recall();
  // The run's configuration for this tool names the user, which takes the place of the agent's
  // own.
  rt::Value metadata = rt::Value::map(
      {{"tool_configs", rt::Value::map({{"built_in_mem0_search", rt::Value::map({{"user_id", "u1"}})}})}});
  // The model asks for another user's memories. Its user_id is dropped in favour of u1, while
  // "room" remains as a condition beside the user clause.
  model->push(searches({{"built_in_mem0_search", R"({"metadata": {"user_id": "u2", "room": "kitchen"}})"}}));
  output(*agent, "anything", {{"metadata", metadata}});
  EXPECT_EQ(searches_sent().back().body.get("filters"),
            rt::Value::map(
                {{"AND", rt::Value::list(
                             {rt::Value::map({{"user_id", "u1"}}),
                              rt::Value::map({{"metadata", rt::Value::map({{"room", "kitchen"}})}})})}}));

  // Without run metadata the agent's own user applies. Once the model's user_id is dropped nothing
  // is left of its metadata, so the AND list holds a single clause.
  model->push(searches({{"built_in_mem0_search", R"({"metadata": {"user_id": "u2"}})"}}));
  output(*agent, "anything");
  EXPECT_EQ(searches_sent().back().body.get("filters"),
            rt::Value::map({{"AND", rt::Value::list({rt::Value::map({{"user_id", "agent-own"}})})}}));

  // Other run metadata becomes an exact-match condition of every recall search.
  rt::Value with_other = rt::Value::map({{"channel", "web"}, {"tool_configs", metadata.get("tool_configs")}});
  model->push(ScriptedReply::text(""));
  output(*agent, "anything", {{"metadata", with_other}});
  EXPECT_EQ(searches_sent().back().body.get("filters").get("AND").as_list()[1],
            rt::Value::map({{"metadata", rt::Value::map({{"channel", "web"}})}}));

  // The same rule in the merging step alone: even with empty run metadata, the model's user_id
  // does not get through.
  const rt::Map merged = agent->_merge_metadata(rt::Map{{"metadata", rt::Value::map({{"user_id", "u2"}})}},
                                                rt::Value::map({{"metadata", rt::make_map()}}));
  EXPECT_EQ(merged.get("metadata"), rt::make_map());  // the model's user dropped
}

TEST_F(MemoryRecall, MemoriesAreCollectedOncePerIdFromToolMessagesOnly) {
  // B comes twice and the first one is kept, without the later text. An entry without an id and
  // the bare 7 are left out. The last message holds a valid list but is the model's, not a tool's,
  // so D is not collected.
  rt::Value messages = rt::Value::list({
      human("q"),
      tool_message(R"([{"id": "A"}, {"id": "B"}])"),
      tool_message(R"([{"id": "B", "memory": "later"}, {"id": "C"}, {"memory": "no id"}, 7])"),
      tool_message(R"({"results": []})"),
      tool_message("Error: Invalid start_date format 'x'. Expected YYYY-MM-DD."),
      rt::Value(std::make_shared<lc::AIMessage>(std::string(R"([{"id": "D"}])"))),
  });
  const rt::List memories = MemoryRecallAgent::_collect_unique_memories(messages);
  ASSERT_EQ(memories.size(), 3u);
  EXPECT_EQ(memories[0].get("id"), rt::Value("A"));
  EXPECT_EQ(memories[1], rt::Value::map({{"id", "B"}}));
  EXPECT_EQ(memories[2].get("id"), rt::Value("C"));
  const auto warnings = capture.messages(logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);  // the error text only; a parsed non-list is silent
  // The warning adds "..." even to a short text, so the four dots are the sentence's own full stop
  // and three more.
  EXPECT_NE(warnings[0].find(", content: Error: Invalid start_date format 'x'. Expected YYYY-MM-DD...."),
            std::string::npos);
}

TEST_F(MemoryRecall, AFailingSearchIsAnErrorToolMessage) {
  auto agent = recall();
  // "many" is no number, so the call fails before a request is made. The run still finishes, and
  // the output is the query alone.
  model->push(searches({{"built_in_mem0_search", R"({"limit": "many"})"}}));
  EXPECT_EQ(output(*agent, "q"), "q");
  EXPECT_TRUE(searches_sent().empty());
  // The step is now called directly, to see the message that the full run above does not show.
  rt::Value state = rt::Value::map({{"messages", rt::Value::list({human("q")})}});
  rt::Value update =
      rt::run_blocking(agent->_execute_mem0_call(rt::Map{{"limit", "many"}, {"id", "x1"}}, state, {}));
  auto message = update.object_as<lc::ToolMessage>();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text().rfind("Error executing memory search: ", 0), 0u);
  // The message carries the id of the call it answers, even when that call failed.
  EXPECT_EQ(message->tool_call_id, "x1");

  // Finalize with no messages, and with only a tool message as the last one.
  EXPECT_EQ(
      agent->_finalize_node(rt::make_map()).get("messages").as_list()[0].object_as<lc::AIMessage>()->text(),
      "");
  // Without a human message, the text of the last message serves as the query.
  EXPECT_EQ(MemoryRecallAgent::_fallback_query(rt::Value::list({tool_message("[]")})), "[]");
}

}  // namespace
