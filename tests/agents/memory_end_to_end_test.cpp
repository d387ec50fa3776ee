/*
 * Runs a whole agent against a fake memory service and a fake model server, both reached over
 * HTTP, and checks what crosses the wire. In a run with memory the model is first asked for search
 * arguments, the service is searched, the hits are added to the prompt of the main turn, and the
 * exchange is then saved. Model replies are queued before the run and used up in that order, so a
 * test pushes the recall reply first. The last test goes through the A2A server to check when the
 * save happens.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/server.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/platform_a2a/echo_agent.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::agent;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServiceFault;
using ornil::testing::ScopedEnv;

// Each test gets its own pair of servers and its own environment, so recorded requests and queued
// replies don't carry over.
class MemoryEndToEnd : public ::testing::Test {
 protected:
  // Makes an agent that talks to the fake model, whose address follows the @ in the model name.
  // The limit of 20 characters is small on purpose: it makes the cutting of saved texts visible.
  std::shared_ptr<LangGraphReactAgent> assistant(rt::Map kwargs = {}) {
    ReactAgentOptions options{.name = "assistant",
                              .model = "openai-compatible/fake-model@" + model->base_url()};
    options.config = rt::Map{{"lm_credentials", "sk-test"}};
    options.kwargs = {{"memory_backend", "mem0"}, {"memory_max_chars", 20}};
    // Applied after the defaults, so a test can override the backend or the limit.
    for (auto& [key, value] : kwargs) options.kwargs.set(key, value);
    return make_agent<LangGraphReactAgent>(std::move(options));
  }
  rt::Map run(LangGraphReactAgent& agent, std::string query, rt::Map kwargs = {}) {
    return rt::run_blocking(agent.arun(std::move(query), std::move(kwargs)));
  }
  // The service records searches as well as saves; only the requests that save are kept here. The
  // result is a copy taken at the time of the call, so it must be called again to see later saves.
  std::vector<ornil::fakes::RecordedRequest> adds() {
    std::vector<ornil::fakes::RecordedRequest> out;
    for (auto& request : service->requests())
      if (request.path == "/v1/memories/") out.push_back(request);
    return out;
  }
  // The text of each message of the i-th model request, in order.
  std::vector<std::string> prompt(size_t i) {
    std::vector<std::string> out;
    // `at` throws when the model got fewer requests, so a missing turn fails the test instead of
    // reading past the end.
    for (const auto& m : model->requests().at(i).body.get("messages").as_list())
      out.push_back(m.get("content").str());
    return out;
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  // Declared before the environment entries because members are built in order and `url` below
  // reads this server's address. They are destroyed in reverse, so the environment is restored
  // before the servers go away.
  ornil::fakes::ServerThread<FakeMemoryServer> service;
  ornil::fakes::ServerThread<FakeModelServer> model;
  ScopedEnv key{"MEM0_API_KEY", "test-key"};
  ScopedEnv url{"MEM0_BASE_URL", service->base_url()};
};

// Follows one question through both turns: the recall turn turns it into a search, the main turn
// sees the hit, and the save records the exchange under the caller's id.
TEST_F(MemoryEndToEnd, RecallEnrichesTheQueryAndTheExchangeIsSavedForTheCaller) {
  service->seed(rt::Map{{"id", "m1"},
                        {"memory", "Flew to Oslo for the design review"},
                        {"user_id", "alice"},
                        {"created_at", "2024-05-14T08:00:00+00:00"},
                        {"metadata", rt::Value::map({{"channel", "web"}})}});
  // Another user's memory with similar wording. It must not appear in the prompt, which proves
  // that the search is held to the caller.
  service->seed(rt::Map{{"id", "m2"}, {"memory", "Flew to Rome"}, {"user_id", "bob"}});
  auto agent = assistant();
  // The model's first reply is a tool call whose arguments shape the search; its second is the
  // answer that the run returns.
  ScriptedReply recall_turn;
  recall_turn.tool_calls.push_back(
      {"c1", "built_in_mem0_search",
       R"({"query": "Oslo trip", "start_date": "2024-05-01", "end_date": "2024-05-31", "limit": 7})"});
  model->push(recall_turn);
  model->push(ScriptedReply::text("You flew to Oslo in May for the design review."));

  rt::Map result = run(*agent, "When did I fly to Oslo?",
                       {{"memory_user_id", "alice"}, {"metadata", rt::Value::map({{"channel", "web"}})}});
  EXPECT_EQ(result.get("output"), rt::Value("You flew to Oslo in May for the design review."));

  auto searches = service->requests();
  ASSERT_GE(searches.size(), 1u);
  EXPECT_EQ(searches[0].path, "/v2/memories/search/");
  // The `limit` of 7 that the model asked for arrives as `top_k`.
  EXPECT_EQ(searches[0].body.get("top_k"), rt::Value(7));
  // The end date is meant to be included, so it is sent as "before the next day": an end of
  // 2024-05-31 becomes `lt` 2024-06-01, and memories from any hour of the 31st still match. The
  // caller and the metadata come from the run's own arguments and not from the model.
  EXPECT_EQ(
      searches[0].body.get("filters"),
      rt::Value::map({{"AND", rt::Value::list(
                                  {rt::Value::map({{"user_id", "alice"}}),
                                   rt::Value::map({{"created_at", rt::Value::map({{"gte", "2024-05-01"},
                                                                                  {"lt", "2024-06-01"}})}}),
                                   rt::Value::map({{"metadata", rt::Value::map({{"channel", "web"}})}})})}}));

  ASSERT_EQ(model->requests().size(), 2u);  // the recall turn, then the main turn
  const auto main_prompt = prompt(1);
  // The question appears twice: once as it was asked and once with the memory block appended. Each
  // hit is shown with the day alone, so "2024-05-14T08:00:00+00:00" becomes [2024-05-14].
  ASSERT_EQ(main_prompt.size(), 3u);
  EXPECT_EQ(main_prompt[1], "When did I fly to Oslo?");
  EXPECT_EQ(main_prompt[2],
            "When did I fly to Oslo?\n\n<RELEVANT_MEMORY>\n- [2024-05-14] Flew to Oslo for the design "
            "review\n</RELEVANT_MEMORY>");

  auto saved = adds();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].body.get("user_id"), rt::Value("alice"));
  // Both texts are cut to 20 characters, the trailing space of "You flew to Oslo in " included.
  // The user's entry is the plain question, so recalled memories are not saved again as if the
  // user had said them.
  EXPECT_EQ(saved[0].body.get("messages"),
            rt::Value::list({rt::Value::map({{"role", "user"}, {"content", "When did I fly to Os"}}),
                             rt::Value::map({{"role", "assistant"}, {"content", "You flew to Oslo in "}})}));
}

// With no `memory_user_id` the agent's own id takes its place, under the same `user_id` key, in
// the search and in the save. Both must use the same id, or the agent could not find what it had
// saved.
TEST_F(MemoryEndToEnd, WithoutACallerTheAgentsOwnIdentityScopesRecallAndSave) {
  auto agent = assistant();
  // An empty recall reply carries no tool call, yet a search is still sent. It has no dates or
  // metadata to filter by, so the identity is the one condition left.
  model->push(ScriptedReply::text(""));
  model->push(ScriptedReply::text("Hello!"));
  run(*agent, "hi there");
  EXPECT_EQ(
      service->requests().at(0).body.get("filters"),
      rt::Value::map({{"AND", rt::Value::list({rt::Value::map({{"user_id", agent->memory_agent_id}})})}}));
  ASSERT_EQ(adds().size(), 1u);
  EXPECT_EQ(adds()[0].body.get("user_id"), rt::Value(agent->memory_agent_id));
}

// A query of spaces gives nothing to search for, so the recall turn is left out as well as the
// search. One scripted reply is therefore enough.
TEST_F(MemoryEndToEnd, ABlankQuerySkipsRecall) {
  auto agent = assistant();
  model->push(ScriptedReply::text("Yes?"));
  run(*agent, "   ");
  // A recall turn would make this 2, as in the first test.
  EXPECT_EQ(model->requests().size(), 1u);
  for (const auto& request : service->requests()) EXPECT_NE(request.path, "/v2/memories/search/");
}

TEST_F(MemoryEndToEnd, MemoryFailuresNeverFailARunAndTheKeyStaysOutOfTheLog) {
  // Takes the place of the fixture's key until the end of this test, and is set before the agent
  // is made so that the agent can't pick up the earlier one.
  ScopedEnv wrong("MEM0_API_KEY", "sk-live-secret");
  auto agent = assistant();
  model->push(ScriptedReply::text(""));
  model->push(ScriptedReply::text("Answer anyway"));
  EXPECT_EQ(run(*agent, "what do you know?", {{"memory_user_id", "alice"}}).get("output"),
            rt::Value("Answer anyway"));
  EXPECT_FALSE(service->requests().empty());  // every call answered 401, echoing the key
  for (const auto& line : capture.handler().lines())
    EXPECT_EQ(line.find("sk-live-secret"), std::string::npos) << line;

  // From here the service accepts the key, so the next run gets past the 401 and meets other
  // failures: a reply delayed by 50 ms and a body that is not valid JSON. The agent is the same
  // one, which shows that the earlier failures did not disable it.
  service->require_api_key("sk-live-secret");
  service->push_fault(ServiceFault::slow(std::chrono::milliseconds(50)));
  service->push_fault(ServiceFault::raw("{broken"));
  model->push(ScriptedReply::text(""));
  model->push(ScriptedReply::text("Still here"));
  EXPECT_EQ(run(*agent, "and now?").get("output"), rt::Value("Still here"));
}

// A client may act as soon as it sees the completed status, so the save has to be finished by
// then. The test counts the saves at the moment that status arrives, since a count taken after the
// stream would also accept a late one.
TEST_F(MemoryEndToEnd, OverA2ATheExchangeIsSavedBeforeTheTaskCompletes) {
  auto agent = assistant();
  model->push(ScriptedReply::text(""));
  model->push(ScriptedReply::text("Noted: tea."));
  rt::Routes routes = agent->to_a2a(a2a_test::echo_card("http://127.0.0.1:1/"));
  // Empty until a completed status is seen, which keeps "never completed" apart from "completed
  // with nothing saved".
  std::optional<size_t> adds_at_completion;
  // The coroutine uses the lambda's captures by reference, so `serve` and the locals above must
  // outlive it. They do, because `rt::run` below returns only once it has finished.
  auto serve = [&]() -> rt::Awaitable<bool> {
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    routes.install(http);
    // The client is given the port that was really opened, not the address on the card.
    const std::string base = "http://127.0.0.1:" + std::to_string(http.start());
    ornil::a2a::A2AClient client(base + "/");
    ornil::a2a::MessageSendParams params;
    params.message.role = ornil::a2a::Role::user;
    params.message.message_id = "m-1";
    params.message.parts = {a2a_test::text_part("I like tea")};
    auto events = client.send_message_streaming(params);
    // Reads until the stream ends. A response may hold something other than an event, and an event
    // something other than a status, so both layers are tested before the status is read.
    while (auto response = co_await events.next()) {
      const auto* event = std::get_if<ornil::a2a::Event>(&*response);
      const auto* status = event ? std::get_if<ornil::a2a::TaskStatusUpdateEvent>(event) : nullptr;
      if (status && status->final && status->status.state == ornil::a2a::TaskState::completed)
        adds_at_completion = adds().size();
    }
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  };
  rt::run(serve());
  // Stops the test here if no completed status came, since the next line reads the value.
  ASSERT_TRUE(adds_at_completion.has_value());
  EXPECT_EQ(*adds_at_completion, 1u);  // already saved when the completed status came
  // Entry 1 is the assistant's half of the exchange. "Noted: tea." has 11 characters, below the
  // limit of 20, so it is saved whole.
  EXPECT_EQ(adds().at(0).body.get("messages").as_list()[1].get("content"), rt::Value("Noted: tea."));
}

}  // namespace
