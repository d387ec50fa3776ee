/*
 * Runs BaseTarvoTool and a subclass of it against a fake connector platform. Each run first probes
 * GitHub's list_projects endpoint; only when a project is listed does the tool's own data step
 * supply the answer, and otherwise the run ends in the "unavailable" output. The tests arrange the
 * probe's outcome through the platform's rows and faults, then compare the results and the
 * requests recorded. A tool needs both settings when it is constructed, so the environment and the
 * reset come before it.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/tools/base_tarvo_tools.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/tools_connector_support.hpp"

namespace {

using namespace tools_test;
using namespace ornil_agents::tools;
using fakes::ServiceFault;
namespace lc = ornil::lc;

// Values share their map when copied, so these two are for comparison only: a test that changed
// one in place would change it for the tests after it.
const rt::Value WORKED = rt::make_map({{"output", "TARVO base tool worked!"}});
const rt::Value UNAVAILABLE = rt::make_map({{"output", "TARVO Connector is unavailable."}});

// A pull-request tool in the way applications write them: each requested pull request fetched from
// GitHub's get-pull endpoint, the bodies dropped from what the model sees.
class PullRequestsTool : public BaseTarvoTool {
 public:
  PullRequestsTool() : BaseTarvoTool("github_prs_details", "Details of pull requests", schema()) {}

  // Sends one request per number, one after the other, so the output keeps the order of pr_numbers
  // and a repeated number is fetched again. Only the reply's "data" part is kept.
  rt::Value _get_data_tarvo(const rt::List&, const rt::Map& kwargs) override {
    rt::List pulls;
    for (const rt::Value& number : kwargs.get("pr_numbers").as_list()) {
      rt::Value input = rt::make_map({{"repository", kwargs.get("repository")}, {"pull_number", number}});
      pulls.push_back(_tarvo_connector
                          ->execute_endpoint(std::string(value(Action::GITHUB)),
                                             std::string(value(GitHubEndpoint::GET_PULL)), input)
                          .get("data"));
    }
    return rt::make_map({{"output", rt::Value(std::move(pulls))}});
  }
  // Erasing works on the shared maps, so the data returned is the same value with its pulls
  // changed in place. An output that is text, such as the unavailable message, is not a list and
  // passes through untouched.
  rt::Value _format_response(const rt::Value& data) override {
    rt::Value output = data.get("output");
    if (output.is_list())
      for (const rt::Value& pull : output.as_list())
        if (pull.is_map()) pull.as_map().erase("body");
    return data;
  }

 private:
  // Static because it is called for the base class's constructor argument, before this object
  // exists.
  static lc::ToolSchema schema() {
    return lc::ToolSchema::Builder("github_prs_details")
        .field("repository", lc::arg_string("owner/name"), true)
        .field("pr_numbers", lc::arg_array(lc::arg_integer(), "the pull requests"), true)
        .build();
  }
};

// Reaches the interface's own bodies.
class InterfaceCaller : public BaseTarvoTool {
 public:
  using BaseTarvoTool::BaseTarvoTool;
  // The qualified name bypasses virtual dispatch; a plain call would run an override in
  // BaseTarvoTool instead of the interface's body. The same holds for the five calls below.
  void init() { TarvoToolInterface::_init_tarvo_connector(); }
  void check() { TarvoToolInterface::_check_tarvo_availability(); }
  void tarvo() { TarvoToolInterface::_get_data_tarvo({}, {}); }
  void fallback() { TarvoToolInterface::_get_data_fallback({}, {}); }
  void data() { TarvoToolInterface::_get_data({}, {}); }
  void format() { TarvoToolInterface::_format_response(rt::Value()); }
};

class ToolsConnectorTool : public ConnectorFixture {
 protected:
  // Decides the probe's outcome for later runs: an id makes the tool available, an empty list
  // makes it unavailable.
  void projects(std::initializer_list<int> ids) {
    platform->set_rows("github", "list_projects", rows(ids).as_list(), 10);
  }
};

TEST_F(ToolsConnectorTool, TheBaseAnswersFromThePlatformOnlyWhenTheProbeFindsAProject) {
  BaseTarvoTool tool;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    rt::Value expected;
  };
  // One tool goes through the cases in order, from available to unavailable, so an answer kept
  // from an earlier probe would show. The failing case queues as many faults as
  // TARVO_FETCH_MAX_RETRIES, which is 3.
  const Case cases[] = {
      {"a project listed", [&] { projects({1}); }, WORKED},
      {"no project listed", [&] { projects({}); }, UNAVAILABLE},
      {"the platform failing",
       [&] {
         for (int i = 0; i < 3; ++i) platform->push_fault(ServiceFault::error(500));
       },
       UNAVAILABLE},
  };
  for (const Case& c : cases) {
    // Forgets the earlier cases' requests, so that requests[0] below is this case's probe.
    platform->clear_requests();
    c.arrange();
    EXPECT_EQ(tool._run({}, {}), c.expected) << c.what;
    const auto requests = platform->requests();
    // ASSERT leaves the test here, before requests[0] would index an empty vector.
    ASSERT_FALSE(requests.empty()) << c.what;
    EXPECT_EQ(requests[0].path, "/apps/github/endpoints/list_projects");
    EXPECT_EQ(requests[0].body, rt::make_map({{"organization", TARVO_PROBE_ORGANIZATION}}));
  }
}

TEST_F(ToolsConnectorTool, EachRunProbesAgainAndHandsOutItsOwnResult) {
  projects({1});
  BaseTarvoTool tool;
  rt::Value first = tool._run({}, {});
  rt::Value second = rt::run_blocking(tool._arun({}, {}));
  // Two equal but separate values: changing the first below must leave the second as it was.
  EXPECT_FALSE(first.is(second));
  first.as_map().set("output", "changed");
  EXPECT_EQ(second, WORKED);
  // One probe for the blocking run and one for the awaited run; the base tool's own data step
  // sends no request.
  EXPECT_EQ(platform->requests().size(), 2u);
  EXPECT_TRUE(tool._format_response(first).is(first));

  // Without a connector the run still answers, and does so without sending a request.
  tool._tarvo_connector.reset();
  platform->clear_requests();
  EXPECT_EQ(tool._run({}, {}), UNAVAILABLE);
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ToolsConnectorTool, APullRequestToolReadsThePlatformAndFallsBackWhenItCannot) {
  // The single scripted reply serves both get_pull calls, which is why number 7 is expected twice
  // although 7 and 8 are asked for.
  platform->script(
      "github", "get_pull",
      {rt::make_map({{"0", rt::make_map()},
                     {"data", rt::make_map({{"number", 7}, {"title", "Fix paging"}, {"body", "long"}})}})});
  auto tool = std::make_shared<PullRequestsTool>();
  const rt::Value input =
      rt::make_map({{"repository", "ornil/agents"}, {"pr_numbers", rt::Value::list({7, 8})}});

  projects({1});
  rt::Value read = rt::run_blocking(tool->ainvoke(input));
  EXPECT_EQ(
      read,
      rt::make_map({{"output", rt::Value::list({rt::make_map({{"number", 7}, {"title", "Fix paging"}}),
                                                rt::make_map({{"number", 7}, {"title", "Fix paging"}})})}}));
  const auto requests = platform->requests();
  // The probe, then one get_pull for each of the two numbers; the last request's body shows that 8
  // was really asked for.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/apps/github/endpoints/get_pull");
  EXPECT_EQ(requests[2].body, rt::make_map({{"repository", "ornil/agents"}, {"pull_number", 8}}));

  projects({});
  EXPECT_EQ(rt::run_blocking(tool->ainvoke(input)), UNAVAILABLE);

  ornil::testing::ScopedEnv down("TARVO_API_BASE_URL", "http://127.0.0.1:1");
  // The address was already read and kept, so the reset is needed for the next tool, built
  // afterwards, to see the new one.
  reset_tarvo_settings_for_tests();
  auto unreachable = std::make_shared<PullRequestsTool>();
  EXPECT_EQ(rt::run_blocking(unreachable->ainvoke(input)), UNAVAILABLE);
}

TEST_F(ToolsConnectorTool, ConstructionFailsWithoutBothSettings) {
  for (const char* variable : {"TARVO_API_BASE_URL", "TARVO_API_KEY"}) {
    // Unset for this round only; the other variable keeps the fixture's value, so each setting is
    // shown to be required by itself.
    ornil::testing::ScopedEnv unset(variable, std::nullopt);
    reset_tarvo_settings_for_tests();
    try {
      BaseTarvoTool tool;
      // Records the failure without leaving the test, so the other variable is still tried.
      ADD_FAILURE() << variable;
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "TARVO_API_BASE_URL and TARVO_API_KEY must be provided");
    }
  }
}

TEST_F(ToolsConnectorTool, TheInterfacesOwnOperationsAreNotImplemented) {
  InterfaceCaller tool;
  struct Case {
    std::function<void()> call;
    std::string error;
  };
  const Case cases[] = {
      {[&] { tool.init(); }, "_init_tarvo_connector must be implemented by subclasses"},
      {[&] { tool.check(); }, "_check_tarvo_availability must be implemented by subclasses"},
      {[&] { tool.tarvo(); }, "_get_data_tarvo must be implemented by subclasses"},
      {[&] { tool.fallback(); }, "_get_data_fallback must be implemented by subclasses"},
      {[&] { tool.data(); }, "_get_data must be implemented by subclasses"},
      {[&] { tool.format(); }, "_format_response must be implemented by subclasses"},
  };
  // Each body must throw its own message; a call that returns is reported under the message it
  // should have given, and the loop goes on.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.error;
    } catch (const rt::NotImplementedError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
