#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/memory/simple_memory.hpp"
#include "ornil_agents/tools/memory_search_tool.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace mem = ornil_agents::memory;
namespace tools = ornil_agents::tools;
namespace logging = ornil::rt::logging;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::ServiceFault;
using ornil::testing::ScopedEnv;
using tools::Mem0SearchTool;

// This one-key map serves in three roles: the user clause of an expected filter, the metadata
// argument of a call, and a tool configuration.
rt::Value user(const std::string& id) { return rt::Value::map({{"user_id", id}}); }

// Offers retrieval and formatting like the hosted adapter, and fails its retrievals.
class FailingRetrieval : public mem::SimpleMemory {
 public:
  bool offers(std::string_view method) const override {
    // Both names are needed for the tool's constructor to accept this memory, so that the throwing
    // retrieval can be reached at all.
    return method == "retrieve" || method == "format_hits";
  }
  rt::Awaitable<rt::Value> retrieve(std::optional<std::string>, std::string, std::optional<std::int64_t>,
                                    rt::Value, rt::Value) override {
    throw rt::RuntimeError("boom");
    // Never reached, but the co_return makes this function a coroutine, so the error travels
    // through the awaitable instead of leaving the call itself directly.
    co_return rt::Value();
  }
};

// Offers half of the required pair, to show that retrieval without formatting is not enough.
class RetrieveOnly : public mem::SimpleMemory {
 public:
  bool offers(std::string_view method) const override { return method == "retrieve"; }
};

class MemorySearchTool : public ::testing::Test {
 protected:
  // The body runs after the member initialisers, so the server is up and both environment
  // variables are set before the adapter is built.
  MemorySearchTool() { memory = std::make_shared<mem::Mem0Memory>(); }

  // Each call makes a new tool over the same memory, so tests can vary the default user and the
  // provider while requests still land on one server.
  std::shared_ptr<Mem0SearchTool> tool(std::optional<std::string> default_user = std::nullopt,
                                       Mem0SearchTool::UserIdProvider provider = nullptr) {
    return std::make_shared<Mem0SearchTool>(memory, std::move(default_user), std::move(provider));
  }
  // Goes through ainvoke, the path with input and configuration, and blocks until the text is
  // there.
  std::string call(const std::shared_ptr<Mem0SearchTool>& t, rt::Value input,
                   lc::RunnableConfig config = {}) {
    return rt::run_blocking(t->ainvoke(std::move(input), std::move(config))).as_text();
  }
  // Needs at least one recorded request, so call it only after a search has reached the server.
  rt::Value last(const char* key) { return service->requests().back().body.get(key); }
  std::vector<std::string> info() { return capture.messages(logging::INFO); }
  // Compares whole lines at any level. Tests that care about part of a line search the text
  // themselves.
  bool logged(const std::string& line) {
    auto all = capture.messages();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  // Declaration order matters here: the capture needs the manager, and the base URL needs the
  // running server. Destruction goes in reverse, so the adapter goes first, while the environment
  // and the server still exist.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture{manager.get_logger("ornil_agents.tools.memory_search_tool")};
  ornil::fakes::ServerThread<FakeMemoryServer> service;
  ScopedEnv key{"MEM0_API_KEY", "test-key"};
  ScopedEnv url{"MEM0_BASE_URL", service->base_url()};
  std::shared_ptr<mem::Mem0Memory> memory;
};

// The expected texts are exact, so any rewording of the description or the schema has to be made
// here too.
TEST_F(MemorySearchTool, TellsTheModelItsNameDescriptionAndInput) {
  auto t = tool();
  EXPECT_EQ(t->name, "built_in_mem0_search");
  EXPECT_EQ(
      t->description,
      "Search or retrieve memories from long-term mem0 storage. Supports two modes:\n"
      "1. SEMANTIC SEARCH: Provide 'query' to search for relevant memories by content\n"
      "2. DATE-BASED RECALL: Omit 'query' to get all memories from an explicit date period\n\n"
      "Time periods only support explicit dates ('start_date'/'end_date' in YYYY-MM-DD format).\n\n"
      "Use for: names, preferences, past plans, conversations, or when user asks 'What did we discuss last "
      "week?' or 'Search for project notes'");
  const rt::Map schema = t->args_schema.json_schema();
  EXPECT_EQ(t->args_schema.field_names(),
            (std::vector<std::string>{"query", "start_date", "end_date", "limit", "categories", "metadata"}));
  EXPECT_EQ(
      schema.get("description"),
      rt::Value(
          "Input schema for Mem0 unified retrieval tool.\n\nSupports both semantic search (with query) and "
          "pure date-based recall (without query).\nTime periods are specified only via explicit dates "
          "(start_date/end_date in YYYY-MM-DD)."));
  EXPECT_EQ(schema.get("properties").get("categories").get("description"),
            rt::Value("Optional categories to filter by (uses 'in' operator)."));
  // The empty list as fallback lets a schema without a "required" entry pass as well as one with
  // an empty entry; either way no argument is mandatory. The tool's configuration differs, as it
  // does require user_id.
  EXPECT_TRUE(schema.get("required", rt::make_list()).as_list().empty());
  ASSERT_NE(t->tool_config_schema(), nullptr);
  EXPECT_EQ(t->tool_config_schema()->name(), "MemoryConfig");
  EXPECT_EQ(t->tool_config_schema()->required_field_names(), std::vector<std::string>{"user_id"});
  EXPECT_EQ(Mem0SearchTool::MINIMUM_MEMORY_RETRIEVAL, 5);
}

TEST_F(MemorySearchTool, RefusesAMemoryThatCannotRetrieveAndFormat) {
  // The last entry is a null pointer, which must be refused with the same ValueError as a memory
  // that lacks a method.
  for (mem::MemoryPtr unfit : {mem::MemoryPtr(std::make_shared<mem::SimpleMemory>()),
                               mem::MemoryPtr(std::make_shared<RetrieveOnly>()), mem::MemoryPtr()}) {
    try {
      Mem0SearchTool t(unfit);
      // Reached only when the constructor accepted an unfit memory.
      FAIL();
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Mem0SearchTool requires a Mem0Memory-compatible instance (retrieve/format_hits).");
    }
  }
  // Offering both names is enough to be accepted, even though this memory's retrieval throws.
  EXPECT_NO_THROW(Mem0SearchTool(std::make_shared<FailingRetrieval>()));
}

TEST_F(MemorySearchTool, ACallWithoutInputListsTheResolvedUsersMemoriesAsAsciiJson) {
  EXPECT_EQ(call(tool(), rt::make_map()), "[]");
  // With no query the tool lists memories by page, and the page size is the minimum of 5 because
  // no limit was given.
  EXPECT_EQ(service->requests().back().target, "/v2/memories/?page_size=5");
  EXPECT_EQ(last("filters"), rt::Value::map({{"AND", rt::Value::list({user("default")})}}));
  // The line keeps the requested limit (None) apart from the effective one (5), and a missing
  // query or date shows as 'None' or 'unbounded'.
  EXPECT_TRUE(
      logged("Mem0SearchTool: Date-Based Recall complete for user_id='default', query='None', "
             "time_spec='unbounded to unbounded', limit=None (effective: 5), filters={'AND': [{'user_id': "
             "'default'}]}, results_count=0"));

  service->seed(
      rt::Map{{"id", "m1"}, {"memory", "Café near the 🚉"}, {"user_id", "fallback"}, {"score", 0.5}});
  const std::string output =
      call(tool("fallback"), rt::Value::map({{"time_period", "last week"}}));  // ignored
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the later fields open. The é becomes one escape, while the station sign lies above
  // U+FFFF and becomes a surrogate pair.
  EXPECT_EQ(output.rfind(
                R"([{"id": "m1", "memory": "Caf\u00e9 near the \ud83d\ude89", "user_id": "fallback", )", 0),
            0u)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 0);
}

TEST_F(MemorySearchTool, TheWholeFilterInOneCall) {
  const std::string output =
      call(tool(), rt::Value::map({{"start_date", "2024-02-28"},
                                   {"end_date", "2024-02-29"},
                                   {"categories", rt::Value::list({"travel", "food"})},
                                   {"metadata", rt::Value::map({{"user_id", "u1"}, {"room", "kitchen"}})}}));
  EXPECT_EQ(output, "[]");
  // The clauses come in the order user, dates, categories, metadata. The user_id inside the
  // metadata becomes the user clause and is taken out of the metadata clause, leaving only the
  // room. The end date is inclusive, so it is sent as "before the next day": 2024-02-29 becomes lt
  // 2024-03-01, across the leap day.
  EXPECT_EQ(
      last("filters"),
      rt::Value::map(
          {{"AND", rt::Value::list(
                       {user("u1"),
                        rt::Value::map(
                            {{"created_at", rt::Value::map({{"gte", "2024-02-28"}, {"lt", "2024-03-01"}})}}),
                        rt::Value::map(
                            {{"categories", rt::Value::map({{"in", rt::Value::list({"travel", "food"})}})}}),
                        rt::Value::map({{"metadata", rt::Value::map({{"room", "kitchen"}})}})})}}));
  // Index 1 is the date clause, since the user clause comes first.
  EXPECT_EQ(last("filters").get("AND").as_list()[1].get("created_at").as_map().keys(),
            (std::vector<std::string>{"gte", "lt"}));
  EXPECT_TRUE(logged("Mem0SearchTool: Added metadata filter {'room': '***'} for user_id='u1'"));
  EXPECT_TRUE(logged("Mem0SearchTool: Added categories filter ['travel', 'food'] for user_id='u1'"));
  // Metadata keys and the user may be logged, but a metadata value must not appear in any captured
  // line, whatever its level.
  for (const auto& line : capture.messages()) EXPECT_EQ(line.find("kitchen"), std::string::npos) << line;

  call(tool(), rt::Value::map({{"metadata", user("u2")}}));  // only the user: no metadata clause
  EXPECT_EQ(last("filters"), rt::Value::map({{"AND", rt::Value::list({user("u2")})}}));
  // Metadata that is not a map and an empty category list add no clause, and the user falls back
  // to "default".
  call(tool(), rt::Value::map({{"metadata", rt::Value::list({"x"})}, {"categories", rt::make_list()}}));
  EXPECT_EQ(last("filters"), rt::Value::map({{"AND", rt::Value::list({user("default")})}}));
}

TEST_F(MemorySearchTool, DatesAreCheckedStartFirst) {
  // A null start or end means the argument is left out. The second row has two bad dates and
  // reports only the start; the third has the right shape but names a day that does not exist.
  struct Case {
    rt::Value start, end;
    std::string output;
  } cases[] = {
      {"2024/01/01", rt::Value(), "Error: Invalid start_date format '2024/01/01'. Expected YYYY-MM-DD."},
      {"2024/01/01", "nope", "Error: Invalid start_date format '2024/01/01'. Expected YYYY-MM-DD."},
      {rt::Value(), "2024-02-30", "Error: Invalid end_date format '2024-02-30'. Expected YYYY-MM-DD."},
  };
  for (const auto& c : cases) {
    rt::Map input;
    if (!c.start.is_null()) input.set("start_date", c.start);
    if (!c.end.is_null()) input.set("end_date", c.end);
    EXPECT_EQ(call(tool(), rt::Value(input)), c.output);
  }
  EXPECT_TRUE(service->requests().empty());  // nothing retrieved
  EXPECT_EQ(capture.messages(logging::WARNING).front(),
            "Mem0SearchTool: Invalid explicit date range: Invalid start_date format '2024/01/01'. Expected "
            "YYYY-MM-DD.");

  // An end date alone gives only an upper bound, moved on by one day: 2024-12-31 becomes lt
  // 2025-01-01.
  call(tool(), rt::Value::map({{"end_date", "2024-12-31"}}));
  EXPECT_EQ(last("filters").get("AND").as_list()[1],
            rt::Value::map({{"created_at", rt::Value::map({{"lt", "2025-01-01"}})}}));
  EXPECT_TRUE(
      logged("Mem0SearchTool: Using explicit date range [unbounded, 2024-12-31] for user_id='default'"));
  call(tool(), rt::Value::map({{"start_date", "2024-01-01"}}));
  EXPECT_NE(info().back().find("time_spec='2024-01-01 to unbounded'"), std::string::npos);
}

TEST_F(MemorySearchTool, AtLeastFiveMemoriesAreAskedFor) {
  // The sent value is the larger of the limit and 5, so 3 and 0 go up to 5 while 12 stays. The
  // flag tells whether raising the limit is logged, which does not happen when no limit was given.
  struct Case {
    rt::Value limit;
    std::int64_t sent;
    bool line;
  } cases[] = {{rt::Value(), 5, false}, {3, 5, true}, {0, 5, true}, {12, 12, false}};
  for (const auto& c : cases) {
    // Clears the previous row's lines so that the check below sees this row alone.
    capture.handler().clear();
    rt::Map input{{"query", "tea"}};
    if (!c.limit.is_null()) input.set("limit", c.limit);
    call(tool(), rt::Value(input));
    // A search with a query carries its limit as top_k in the body, unlike the page_size in the
    // listing's address.
    EXPECT_EQ(last("top_k"), rt::Value(c.sent)) << c.limit.repr();
    const std::string line =
        "Mem0SearchTool: Enforced minimum limit of 5 (requested: " + c.limit.str() + ", using: 5)";
    EXPECT_EQ(logged(line), c.line) << c.limit.repr();
  }
  EXPECT_NE(info().back().find("Semantic Search complete for user_id='default', query='tea'"),
            std::string::npos);
}

// A non-empty user_id in the metadata wins over the tool configuration, and the configuration over
// the tool's default user. A provider also goes before that default, and "default" is used when
// nothing else names a user.
TEST_F(MemorySearchTool, TheUserComesFromTheFirstSourceThatNamesOne) {
  auto t = tool("fallback");
  // Without this step the tool has no configuration operations and passes over the config, as the
  // provider tool further down shows.
  tools::inject_config_methods_into_tool(*t, t->tool_config_schema());
  lc::RunnableConfig config = rt::Value::map(
      {{"metadata", rt::Value::map({{"tool_configs",
                                     rt::Value::map({{"built_in_mem0_search", user("from-config")}})}})}});
  EXPECT_EQ(t->_resolve_user_id(user("u1"), config), "u1");
  EXPECT_FALSE(logged("Mem0SearchTool: Resolving user_id from RunnableConfig"));
  // An empty user_id counts as none, so the search moves on to the configuration.
  EXPECT_EQ(t->_resolve_user_id(user(""), config), "from-config");
  EXPECT_TRUE(logged("Mem0SearchTool: Using user_id from tool config: from-config"));
  EXPECT_EQ(t->_resolve_user_id(rt::Value::list({"x"}), config), "from-config");
  EXPECT_EQ(t->_resolve_user_id(rt::Value(), rt::make_map()), "fallback");  // empty configuration: skipped

  // Drops the lines of the calls above, so the check that the configuration was not consulted
  // covers only the calls below.
  capture.handler().clear();
  int asked = 0;
  // Answers "p1" the first time and empty text after that. The empty answer is still logged as
  // coming from the provider, but the default user is then used.
  auto provided = tool("fallback", [&]() -> std::optional<std::string> { return ++asked == 1 ? "p1" : ""; });
  EXPECT_EQ(provided->_resolve_user_id(rt::Value(), config), "p1");  // no configuration operations: not asked
  EXPECT_FALSE(logged("Mem0SearchTool: Resolving user_id from RunnableConfig"));
  EXPECT_EQ(provided->_resolve_user_id(rt::Value()), "fallback");
  EXPECT_TRUE(logged("Mem0SearchTool: Using user_id from provider: "));
  // An exception from the provider is logged and does not leave the resolver. With no default user
  // set, the result is "default".
  auto failing =
      tool(std::nullopt, []() -> std::optional<std::string> { throw rt::RuntimeError("no session"); });
  EXPECT_EQ(failing->_resolve_user_id(rt::Value()), "default");
  EXPECT_TRUE(logged("Mem0SearchTool: user_id_provider failed: no session"));

  // A tool_configs entry that is no configuration leaves the agent-level default.
  lc::RunnableConfig broken = rt::Value::map(
      {{"metadata",
        rt::Value::map({{"tool_configs", rt::Value::map({{"built_in_mem0_search", "not a map"}})}})}});
  // The agent-level user_id wins over the "fallback" this tool was built with.
  tools::set_tool_config(*t, user("agent-default"));
  EXPECT_EQ(t->_resolve_user_id(rt::Value(), broken), "agent-default");
}

TEST_F(MemorySearchTool, TheConfigurationIsLoggedByKeysOnly) {
  auto t = tool();
  // The secret sits one level down, so masking each top-level value whole is what keeps it out of
  // the log.
  call(t, rt::make_map(),
       rt::Value::map({{"metadata", rt::Value::map({{"api_token", "s3cr3t"}})}, {"tags", rt::make_list()}}));
  EXPECT_TRUE(logged("Mem0SearchTool: Received config: {'metadata': '***', 'tags': '***'}"));
  for (const auto& record : capture.handler().records()) {
    EXPECT_EQ(record.get_message().find("s3cr3t"), std::string::npos);
    // The level check applies only to matching records; the exact-line check above makes sure
    // there is one.
    if (record.get_message().rfind("Mem0SearchTool: Received config", 0) == 0) {
      EXPECT_EQ(record.levelno, logging::DEBUG);
    }
  }
}

TEST_F(MemorySearchTool, AFailedRetrievalGivesAnEmptyList) {
  service->push_fault(ServiceFault::error(500, "down"));
  EXPECT_EQ(call(tool(), rt::Value::map({{"query", "x"}})), "[]");  // the adapter swallows it
  Mem0SearchTool failing(std::make_shared<FailingRetrieval>());
  // Calls _arun directly, so the error thrown by the memory meets the tool's own handling, which
  // turns it into an empty list.
  EXPECT_EQ(rt::run_blocking(failing._arun(rt::Value(), {}, {})), rt::Value("[]"));
  // Exactly one error is expected for both calls: the server fault above leaves none on this
  // logger.
  EXPECT_EQ(capture.messages(logging::ERROR),
            std::vector<std::string>{"Mem0SearchTool: Retrieval failed for user_id='default': boom"});
}

TEST_F(MemorySearchTool, TheBlockingRunAndTheRendering) {
  auto t = tool();
  EXPECT_EQ(t->_run("tea", {}, {}), "[]");
  // Being a coroutine, this runs inside run_blocking, where a second blocking run must be refused.
  // The lambda is kept in a variable because its captures live in it and must outlast the
  // coroutine.
  auto inside = [&]() -> rt::Awaitable<void> {
    EXPECT_THROW(t->_run("tea", {}, {}), rt::RuntimeError);
    co_return;
  };
  const size_t before = service->requests().size();
  rt::run_blocking(inside());
  EXPECT_EQ(service->requests().size(), before);  // refused before anything was retrieved

  rt::List ten;
  // Ten hits, twice the minimum of 5, show that rendering does not cut the list. They are joined
  // by nine newlines, with none at the end.
  for (int i = 0; i < 10; ++i) ten.push_back(rt::Value::map({{"memory", "m" + std::to_string(i)}}));
  const std::string all = t->format_hits(rt::Value(ten));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 9);  // every hit, no tags
  EXPECT_EQ(all.rfind("- m0", 0), 0u);
  EXPECT_EQ(t->format_hits(rt::Value::list({rt::Value::map({{"memory", "a"}})}), true),
            "<RELEVANT_MEMORY>\n- a\n</RELEVANT_MEMORY>\n\n");
  // With no hits the tags are left out too, even when they are asked for.
  EXPECT_EQ(t->format_hits(rt::make_list(), true), "");
}

}  // namespace
