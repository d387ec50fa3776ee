#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/tools/tarvo_connector.hpp"
#include "platform/connectors/tarvo_connector.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/tools_connector_support.hpp"

namespace {

using namespace tools_test;
using fakes::ServiceFault;
using ornil_agents::tools::TARVOConnector;

rt::Value page(rt::Value data, rt::Value meta, rt::Value zero = rt::make_map({{"n", 1}})) {
  rt::Value answer = rt::make_map({{"0", std::move(zero)}, {"data", std::move(data)}});
  if (!meta.is_null()) answer.as_map().set("meta", std::move(meta));
  return answer;
}
rt::Value more(rt::Value cursor = rt::Value()) {
  rt::Value meta = rt::make_map({{"has_next", true}});
  if (!cursor.is_null()) meta.as_map().set("forwards_cursor", std::move(cursor));
  return meta;
}
rt::Value last() { return rt::make_map({{"has_next", false}}); }
rt::Value more_with_null_cursor() {
  return rt::make_map({{"has_next", true}, {"forwards_cursor", rt::Value()}});
}

class ToolsConnectorClient : public ConnectorFixture {
 protected:
  rt::Value call(rt::Value input, bool forwards_cursor = true, int max_attempts = 3) {
    return connector.execute_endpoint("github", "list_projects", input, max_attempts, forwards_cursor);
  }
  // The value of `key` in each request's body (null where absent is told apart as "<absent>").
  std::vector<std::string> sent(const char* key) const {
    std::vector<std::string> out;
    for (const auto& request : platform->requests())
      out.push_back(request.body.contains(key) ? request.body.get(key).repr() : "<absent>");
    return out;
  }

  TARVOConnector connector{platform->base_url(), std::string("test-key")};
};

TEST_F(ToolsConnectorClient, ConstructionNeedsBothSettingsAndAnHttpUrl) {
  const std::string missing = "TARVO_API_BASE_URL and TARVO_API_KEY must be provided";
  struct Case {
    std::optional<std::string> url, key;
    std::string error;
  };
  const Case cases[] = {
      {"", "k", missing},
      {"http://platform.test", "", missing},
      {std::nullopt, "k", missing},
      {"http://platform.test", std::nullopt, missing},
      {"ftp://user:secret@platform.test/x", "k", "Invalid connector platform URL: 'ftp://platform.test/x'"},
  };
  for (const Case& c : cases) {
    try {
      TARVOConnector(c.url, c.key);
      ADD_FAILURE() << c.error;
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_NE(TARVOConnector("http://platform.test", std::string("k")).tarvo, nullptr);
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ToolsConnectorClient, CursorPagingGathersEveryPageAndLeavesTheCallersInputAlone) {
  platform->set_rows("github", "list_projects", rows({1, 2, 3, 4, 5}).as_list(), 2);
  rt::Value input = rt::make_map({{"organization", "o"}});
  rt::Value result = call(input);

  EXPECT_EQ(input, rt::make_map({{"organization", "o"}}));
  EXPECT_EQ(sent("cursor"), (std::vector<std::string>{"<absent>", "'c2'", "'c4'"}));
  EXPECT_EQ(sent("organization"), (std::vector<std::string>{"'o'", "'o'", "'o'"}));
  EXPECT_EQ(sent("page"), (std::vector<std::string>{"<absent>", "<absent>", "<absent>"}));
  EXPECT_EQ(result.as_map().keys(), (std::vector<std::string>{"0", "data", "meta"}));
  EXPECT_EQ(result.get("data"), rows({1, 2, 3, 4, 5}));
  EXPECT_EQ(result.get("meta"), rt::make_map({{"has_next", false}, {"forwards_cursor", rt::Value()}}));
  for (const auto& request : platform->requests()) {
    EXPECT_EQ(request.path, "/apps/github/endpoints/list_projects");
    EXPECT_EQ(request.headers.get("Authorization").value_or(""), "Bearer test-key");
  }
  EXPECT_EQ(capture.messages(ornil::rt::logging::INFO),
            std::vector<std::string>{"Executing endpoint: list_projects"});
}

TEST_F(ToolsConnectorClient, PagePagingCountsFromTheCallersPageAndFollowsHasNextAlone) {
  struct Case {
    rt::Value input;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {rt::make_map(), {"<absent>", "2", "3"}},
      {rt::make_map({{"page", 5}}), {"5", "6", "7"}},
  };
  for (const Case& c : cases) {
    platform->clear_requests();
    platform->script("github", "list_projects",
                     {page(rows({1}), more("ignored")), page(rows({2}), more()), page(rows({3}), last())});
    rt::Value result = call(c.input, false);
    EXPECT_EQ(sent("page"), c.pages);
    EXPECT_EQ(sent("cursor"), (std::vector<std::string>{"<absent>", "<absent>", "<absent>"}));
    EXPECT_EQ(result.get("data"), rows({1, 2, 3}));
  }
}

TEST_F(ToolsConnectorClient, PagingStopsWhereThePlatformSaysAndTheResultIsShapedFromTheLastAnswer) {
  const rt::Value single = rt::make_map({{"id", 9}, {"title", "one"}});
  struct Case {
    const char* what;
    std::vector<rt::Value> answers;
    size_t requests;
    rt::Value data;
    rt::Value meta;
  };
  const Case cases[] = {
      {"first page empty though has_next",
       {page(rt::make_list(), more("c1"))},
       1,
       rt::make_list(),
       more("c1")},
      {"has_next without a cursor", {page(rows({1}), more())}, 1, rows({1}), more()},
      {"rows, then an empty page with meta",
       {page(rows({1, 2}), more("c1")), page(rt::make_list(), last())},
       2,
       rows({1, 2}),
       last()},
      {"rows, then an empty page without meta",
       {page(rows({1, 2}), more("c1")), page(rt::make_list(), rt::Value())},
       2,
       rt::make_list(),
       rt::make_map()},
      {"rows, then a page with neither data nor meta",
       {page(rows({1}), more("c1")), rt::make_map({{"0", rt::make_map()}})},
       2,
       rt::make_map(),
       rt::make_map()},
      {"a single object without meta", {page(single, rt::Value())}, 1, single, rt::make_map()},
      {"a null cursor is sent as it is",
       {page(rows({1}), more_with_null_cursor()), page(rows({2}), last())},
       2,
       rows({1, 2}),
       last()},
  };
  for (const Case& c : cases) {
    platform->clear_requests();
    platform->script("github", "list_projects", c.answers);
    rt::Value result = call(rt::make_map());
    EXPECT_EQ(platform->requests().size(), c.requests) << c.what;
    EXPECT_EQ(result.get("data"), c.data) << c.what;
    EXPECT_EQ(result.get("meta"), c.meta) << c.what;
    EXPECT_FALSE(result.contains("error")) << c.what;
  }
  platform->clear_requests();
  platform->script("github", "list_projects",
                   {page(rows({1}), more_with_null_cursor()), page(rows({2}), last())});
  call(rt::make_map());
  EXPECT_EQ(sent("cursor"), (std::vector<std::string>{"<absent>", "None"}));
}

TEST_F(ToolsConnectorClient, AFailedFetchIsAResultWithTheErrorAndNoRows) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    rt::Value input;
    bool forwards_cursor;
    size_t requests;
    std::string error_start;
  };
  auto platform_ptr = &*platform;
  const Case cases[] = {
      {"a 500 on every attempt",
       [&] {
         for (int i = 0; i < 3; ++i) platform_ptr->push_fault(ServiceFault::error(500, "platform down"));
       },
       rt::make_map(), true, 3, "Connector platform error 500: platform down"},
      {"a 4xx is final", [&] { platform_ptr->push_fault(ServiceFault::error(422, "bad organization")); },
       rt::make_map(), true, 1, "Connector platform error 422: bad organization"},
      {"not JSON", [&] { platform_ptr->push_fault(ServiceFault::raw("<html>oops</html>")); }, rt::make_map(),
       true, 1, "Connector platform sent a body that is not JSON"},
      {"a 4xx page in Latin-1",
       [&] {
         ServiceFault latin1 = ServiceFault::raw(
             "Requ\xeate refus\xe9"
             "e");
         latin1.status = 403;
         platform_ptr->push_fault(latin1);
       },
       rt::make_map(), true, 1,
       "Connector platform error 403: Requ\xef\xbf\xbdte refus\xef\xbf\xbd"
       "e"},
      {"not a mapping", [&] { platform_ptr->push_fault(ServiceFault::json(rt::Value::list({1}))); },
       rt::make_map(), true, 1, "The platform's response must be a mapping, got list"},
      {"data items that cannot be taken",
       [&] { platform_ptr->script("github", "list_projects", {page(rt::Value(5), more("c1"))}); },
       rt::make_map(), true, 1, "The items of a 'int' under \"data\" cannot be taken"},
      {"a page that is no number",
       [&] {
         platform_ptr->script("github", "list_projects", {page(rows({1}), more()), page(rows({2}), last())});
       },
       rt::make_map({{"page", "2"}}), false, 1, "unsupported operand type(s) for +: 'str' and 'int'"},
      {"an input that is not a mapping", [] {}, rt::Value("x"), true, 0,
       "The input must be a mapping, got str"},
      {"an error on the third request of a paged fetch",
       [&] {
         platform_ptr->set_rows("github", "list_projects", rows({1, 2, 3, 4, 5}).as_list(), 2);
         platform_ptr->fault_on_request(3, ServiceFault::error(404, "gone"));
       },
       rt::make_map(), true, 3, "Connector platform error 404: gone"},
  };
  for (const Case& c : cases) {
    platform->clear_requests();
    platform->script("github", "list_projects", {});
    capture.handler().clear();
    c.arrange();
    rt::Value result = call(c.input, c.forwards_cursor);
    EXPECT_EQ(platform->requests().size(), c.requests) << c.what;
    ASSERT_EQ(result.as_map().keys(), (std::vector<std::string>{"0", "data", "meta", "error"})) << c.what;
    EXPECT_EQ(result.get("0"), rt::make_map()) << c.what;
    EXPECT_EQ(result.get("data"), rt::make_list()) << c.what;
    EXPECT_EQ(result.get("meta"), rt::make_map()) << c.what;
    const std::string error = result.get("error").str();
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.what << ": " << error;
    EXPECT_EQ(capture.messages(ornil::rt::logging::ERROR),
              std::vector<std::string>{"Error fetching data from list_projects: " + error})
        << c.what;
  }
}

TEST_F(ToolsConnectorClient, TheAttemptCountReachesThePlatformClientOnEveryRequest) {
  platform->set_rows("github", "list_projects", rows({1, 2}).as_list(), 1);
  platform->push_fault(ServiceFault::error(503));
  platform->fault_on_request(3, ServiceFault::error(502));
  platform->fault_on_request(4, ServiceFault::error(502));
  EXPECT_EQ(call(rt::make_map()).get("data"), rows({1, 2}));  // 1 retried once, 2 twice: within 3
  EXPECT_EQ(platform->requests().size(), 5u);

  platform->clear_requests();
  platform->push_fault(ServiceFault::error(500));
  platform->push_fault(ServiceFault::error(500));
  EXPECT_TRUE(call(rt::make_map(), true, 2).contains("error"));
  EXPECT_EQ(platform->requests().size(), 2u);
}

TEST_F(ToolsConnectorClient, ThePlatformsKeyNeverShowsInErrorsOrLogs) {
  TARVOConnector wrong(platform->base_url(), std::string("sk-wrong-key"));
  rt::Value result = wrong.execute_endpoint("github", "list_projects", rt::make_map());
  EXPECT_EQ(result.get("error"), rt::Value("Connector platform error 401: Invalid API key: ***"));
  for (const std::string& line : lines()) EXPECT_EQ(line.find("sk-wrong-key"), std::string::npos) << line;
  EXPECT_EQ(platform->requests()[0].headers.get("Authorization").value_or(""), "Bearer sk-wrong-key");
  EXPECT_EQ(platform->requests()[0].target.find("sk-wrong"), std::string::npos);

  // A page echoing the key across the point where a long message is cut: no part of the key shows.
  TARVOConnector right(platform->base_url(), std::string("test-key"));
  ServiceFault echoed = ServiceFault::raw(std::string(495, '.') + "test-key");
  echoed.status = 403;
  platform->push_fault(echoed);
  result = right.execute_endpoint("github", "list_projects", rt::make_map());
  EXPECT_EQ(result.get("error"), rt::Value("Connector platform error 403: " + std::string(495, '.') + "***"));
}

TEST_F(ToolsConnectorClient, PagingEndsAtTheRequestLimitOrARepeatedCursorWithAWarning) {
  struct Case {
    const char* what;
    rt::Value answer;
    bool forwards_cursor;
    size_t requests;
    std::string warning;
  };
  const Case cases[] = {
      {"a cursor sent again", page(rows({1}), more("same")), true, 2,
       "Stopped paging list_projects: the platform sent a cursor it had sent before; the rows so far are "
       "returned"},
      {"pages that never end", page(rows({1}), more()), false, 1000,
       "Stopped paging list_projects after 1000 requests; the rows so far are returned"},
  };
  for (const Case& c : cases) {
    platform->clear_requests();
    capture.handler().clear();
    platform->script("github", "list_projects", {c.answer});
    rt::Value result = call(rt::make_map(), c.forwards_cursor);
    EXPECT_EQ(platform->requests().size(), c.requests) << c.what;
    EXPECT_EQ(result.get("data").as_list().size(), c.requests) << c.what;
    EXPECT_EQ(capture.messages(ornil::rt::logging::WARNING), std::vector<std::string>{c.warning}) << c.what;
  }
}

TEST_F(ToolsConnectorClient, ThePlatformClientRetriesRefusedAndSlowRequestsWithinItsTimeOut) {
  // Only the slow answers (8 s) meet this time-out; the others come at once and have ample time.
  tarvo_connectors::TarvoConnectorOptions quick;
  quick.timeout = std::chrono::milliseconds(2000);
  tarvo_connectors::TarvoConnector tarvo(platform->base_url(), "test-key", quick);
  platform->script("github", "list_projects", {page(rows({1}), last())});
  platform->push_fault(ServiceFault::slow(std::chrono::milliseconds(8000)));
  EXPECT_EQ(tarvo.execute("github", "list_projects", 2, rt::make_map()).first.get("data"), rows({1}));
  EXPECT_EQ(platform->requests().size(), 2u);

  for (int i = 0; i < 2; ++i) platform->push_fault(ServiceFault::slow(std::chrono::milliseconds(8000)));
  EXPECT_THROW(tarvo.execute("github", "list_projects", 2, rt::make_map()), rt::TimeoutError);

  tarvo_connectors::TarvoConnector nowhere("http://127.0.0.1:1", "test-key", quick);
  EXPECT_THROW(nowhere.execute("github", "list_projects", 2, rt::make_map()), rt::ConnectionError);
  EXPECT_THROW(tarvo.execute("github", "..", 1, rt::make_map()), rt::ValueError);
  auto [response, raw] = tarvo.execute("github", "list_projects", 1, rt::make_map());
  EXPECT_NE(raw.find("\"data\""), std::string::npos);
  EXPECT_EQ(tarvo.get_available_modules(), std::vector<std::string>{});
}

}  // namespace
