// The pull-request connector tool against the connector platform stand-in over HTTP: the probe,
// one "get_pull" per number with its input keys and attempts, the body texts removed, and what a
// failing number, a bad repository or a platform that is down give.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/pr_details_tarvo_tool.hpp"
#include "ornil_agents/tools/base_tarvo_tools.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/tools_connector_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace fakes = ornil::fakes;
namespace tools = ornil_agents::examples::tools;

// A pull request record as the platform holds it, with the three body keys the tool has to remove.
// without_bodies called with the same arguments gives what should be left of it.
rt::Value pull(int number, const char* title) {
  return rt::Value::map({{"number", number},
                         {"title", title},
                         {"state", "open"},
                         {"body", "the body"},
                         {"body_html", "<p>the body</p>"},
                         {"body_text", "the body"},
                         {"merged", false}});
}

rt::Value without_bodies(int number, const char* title) {
  return rt::Value::map({{"number", number}, {"title", title}, {"state", "open"}, {"merged", false}});
}

// Fills the platform with a probe answer and four pull requests, and builds the tool under test.
// Tests compare both what the tool returns and which requests the platform received.
class ExampleToolsPullRequests : public tools_test::ConnectorFixture {
 protected:
  ExampleToolsPullRequests() {
    // The tool calls list_projects as its probe before it fetches, so this answer has to be there
    // for the fetches to happen.
    platform->set_rows("github", "list_projects", tools_test::rows({1}).as_list(), 10);
    platform->add_pull_request("octo", "widgets", pull(7, "Fix paging"));
    platform->add_pull_request("octo", "widgets", pull(8, "Add retries"));
    // This record has no body keys, so the removal must also cope with keys that are absent.
    platform->add_pull_request("octo", "widgets",
                               rt::Value::map({{"number", 9}, {"title", "No bodies"}, {"state", "open"}}));
    // Same repository name and number as octo's first record but another title, so the title in a
    // result tells which owner was asked.
    platform->add_pull_request(ornil_agents::tools::TARVO_PROBE_ORGANIZATION, "widgets", pull(7, "Ours"));
  }

  // Goes through ainvoke and not a single step of the tool, so argument validation and the probe
  // are part of each call, and their exceptions reach the test.
  rt::Value fetch(rt::Value repository, rt::Value pr_numbers) {
    return rt::run(
        tool->ainvoke(rt::Map{{"repository", std::move(repository)}, {"pr_numbers", std::move(pr_numbers)}}));
  }
  // The bodies of the "get_pull" requests, in order.
  std::vector<rt::Value> pull_inputs() const {
    std::vector<rt::Value> out;
    // The probe goes to another path and is left out, so index 0 is the first fetch. Retries are
    // requests too and are counted one by one.
    for (const auto& request : platform->requests())
      if (request.path == "/apps/github/endpoints/get_pull") out.push_back(request.body);
    return out;
  }

  // Built after the base fixture's constructor and before the body of this one. Building reads the
  // platform settings and throws without them, so they must be in place by then.
  std::shared_ptr<tools::GitHubPRDetailsTool> tool = std::make_shared<tools::GitHubPRDetailsTool>();
};

TEST_F(ExampleToolsPullRequests, ProbesThenFetchesEachNumberInOrderWithoutBodyTexts) {
  // The numbers are out of order on purpose: an output sorted by number, or in the order the
  // records were added, would not match 8, 7, 9.
  const rt::Value result = fetch("octo/widgets", rt::Value::list({8, 7, 9}));
  EXPECT_EQ(
      result,
      rt::Value::map(
          {{"output",
            rt::Value::list({without_bodies(8, "Add retries"), without_bodies(7, "Fix paging"),
                             rt::Value::map({{"number", 9}, {"title", "No bodies"}, {"state", "open"}})})}}));
  // One probe serves the whole call: three numbers make four requests, not six.
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "POST /apps/github/endpoints/list_projects", "POST /apps/github/endpoints/get_pull",
                         "POST /apps/github/endpoints/get_pull", "POST /apps/github/endpoints/get_pull"}));
  EXPECT_EQ(platform->requests()[0].body, rt::Value::map({{"organization", "ornil-agents"}}));
  const std::vector<rt::Value> inputs = pull_inputs();
  // Checks the order of the keys, which the comparison of whole maps on the next line is not
  // relied on for.
  EXPECT_EQ(inputs[0].as_map().keys(), (std::vector<std::string>{"owner", "repo", "pull_number"}));
  EXPECT_EQ(inputs[0], rt::Value::map({{"owner", "octo"}, {"repo", "widgets"}, {"pull_number", 8}}));
  EXPECT_EQ(inputs[1].get("pull_number"), rt::Value(7));
}

TEST_F(ExampleToolsPullRequests, RepeatedAndFailingNumbersAreTakenAsTheyCome) {
  struct Case {
    rt::Value numbers;
    rt::Value output;
  };
  // A repeated number is fetched and returned twice. A number the platform does not know is left
  // out without a gap, and when none is found the output is an empty list, not the fallback text.
  const std::vector<Case> cases = {
      {rt::Value::list({7, 7}),
       rt::Value::list({without_bodies(7, "Fix paging"), without_bodies(7, "Fix paging")})},
      {rt::Value::list({7, 404}), rt::Value::list({without_bodies(7, "Fix paging")})},
      {rt::Value::list({404, 405}), rt::make_list()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fetch("octo/widgets", c.numbers), rt::Value::map({{"output", c.output}})) << c.numbers.repr();
  // A number the platform refuses is logged where the connector failed, and nowhere else.
  for (const std::string& line : lines())
    EXPECT_EQ(line.find("Error retrieving PR #"), std::string::npos) << line;
}

TEST_F(ExampleToolsPullRequests, EachNumberGetsThreeAttempts) {
  // The probe is request 1; the first number's fetch fails twice and then succeeds.
  platform->fault_on_request(2, fakes::ServiceFault::error(502));
  // Requests 2 and 3 fail and request 4 succeeds, so the single number costs three fetches and
  // still gives its record.
  platform->fault_on_request(3, fakes::ServiceFault::error(503));
  EXPECT_EQ(fetch("octo/widgets", rt::Value::list({7})),
            rt::Value::map({{"output", rt::Value::list({without_bodies(7, "Fix paging")})}}));
  EXPECT_EQ(pull_inputs().size(), 3u);

  // Request numbers are counted afresh from here, so the probe is request 1 again. Faults on 2, 3
  // and 4 use up the three attempts for number 7, which is dropped. Number 8 then succeeds on
  // request 5, making 3 + 1 = 4 fetches.
  platform->clear_requests();
  for (int n = 2; n <= 4; ++n) platform->fault_on_request(n, fakes::ServiceFault::error(500));
  EXPECT_EQ(fetch("octo/widgets", rt::Value::list({7, 8})),
            rt::Value::map({{"output", rt::Value::list({without_bodies(8, "Add retries")})}}));
  EXPECT_EQ(pull_inputs().size(), 4u);
}

TEST_F(ExampleToolsPullRequests, RepositoryWithoutOwnerIsTheDefaultOrganisations) {
  // The title "Ours" exists just under the probe organization, so getting it back proves that a
  // bare name was not looked up under octo.
  EXPECT_EQ(fetch("widgets", rt::Value::list({7})),
            rt::Value::map({{"output", rt::Value::list({without_bodies(7, "Ours")})}}));
  EXPECT_EQ(pull_inputs()[0],
            rt::Value::map({{"owner", "ornil-agents"}, {"repo", "widgets"}, {"pull_number", 7}}));

  using Pair = std::pair<std::string, std::string>;
  // One slash splits the text and either half may be empty. No slash puts the default owner in
  // front, and two slashes are an error that quotes the input.
  EXPECT_EQ(tool->_resolve_repository("widgets"), (Pair{"ornil-agents", "widgets"}));
  EXPECT_EQ(tool->_resolve_repository("octo/widgets"), (Pair{"octo", "widgets"}));
  EXPECT_EQ(tool->_resolve_repository("octo/"), (Pair{"octo", ""}));
  EXPECT_EQ(tool->_resolve_repository("/widgets"), (Pair{"", "widgets"}));
  try {
    tool->_resolve_repository("a/b/c");
    ADD_FAILURE() << "no error";
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "repository must be 'owner/name' or 'name': 'a/b/c'");
  }
}

TEST_F(ExampleToolsPullRequests, BadArgumentsNeverReachThePlatform) {
  // One number more than the schema's maximum of 50. The last entry is taken off further down to
  // test the limit itself.
  rt::List fifty_one;
  for (int i = 1; i <= 51; ++i) fifty_one.push_back(i);
  // Four refusals by the schema: an empty list, 51 numbers, a number given as text, and a missing
  // repository. They must stay ahead of the calls below, since the check for no requests at all
  // holds just until the first probe goes out.
  EXPECT_THROW(fetch("octo/widgets", rt::make_list()), rt::ValidationError);
  EXPECT_THROW(fetch("octo/widgets", rt::make_list(fifty_one)), rt::ValidationError);
  EXPECT_THROW(fetch("octo/widgets", rt::Value::list({"7"})), rt::ValidationError);
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"pr_numbers", rt::Value::list({7})}})), rt::ValidationError);
  EXPECT_TRUE(platform->requests().empty());
  // A repository of three parts is refused after the probe, before any fetch.
  EXPECT_THROW(fetch("a/b/c", rt::Value::list({7})), rt::ValueError);
  EXPECT_TRUE(pull_inputs().empty());
  // Now exactly 50 numbers, which are accepted. Of 1 to 50 the platform has three for this
  // repository, and the other 47 are dropped without failing the call.
  fifty_one.pop_back();
  EXPECT_EQ(fetch("octo/widgets", rt::make_list(fifty_one)).get("output").as_list().size(), 3u);  // 7, 8, 9
}

TEST_F(ExampleToolsPullRequests, AFailureInsideOneFetchIsLoggedWithItsTraceAndGivesNothing) {
  // The connector is taken away and the step called directly, because a full call would start with
  // the probe. The exception must stay inside the step: the result is empty and one record carries
  // the message and the trace. A number the platform refuses leaves no such line from the tool.
  tools::GitHubPRDetailsTool broken;
  broken._tarvo_connector.reset();
  EXPECT_TRUE(broken._process_pr_number(7, "octo", "widgets").empty());
  const auto records = capture.handler().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "ornil_agents.examples.tools.pr_details_tarvo_tool");
  EXPECT_EQ(records[0].get_message(),
            "Error retrieving PR #7 from octo/widgets: the tool has no connector client");
  EXPECT_TRUE(records[0].exc_info);
}

TEST_F(ExampleToolsPullRequests, ResponseShapingRemovesExactlyTheBodyKeysInPlace) {
  rt::Value record = pull(7, "t");
  // The list holds the same record as the variable above, so a change made in place shows through
  // it. The 3 stands for an item that is no map, which the shaping must get past without throwing.
  rt::Value data = rt::Value::map({{"output", rt::Value::list({record, 3})}});
  const rt::Value shaped = tool->_format_response(data);
  // Compares identity, not content: the caller gets back the object it passed in.
  EXPECT_TRUE(shaped.is(data));
  EXPECT_EQ(record, without_bodies(7, "t"));
  // Here the output is a text and not a list, and it must pass through unchanged.
  const rt::Value fallback = rt::Value::map({{"output", "TARVO Connector is unavailable."}});
  EXPECT_EQ(tool->_format_response(fallback),
            rt::Value::map({{"output", "TARVO Connector is unavailable."}}));
}

TEST_F(ExampleToolsPullRequests, APlatformThatIsDownGivesTheFallback) {
  // The order matters: change the variable, drop the settings read earlier, then build a new tool.
  // The fixture's own tool was built with the working address and would not show the failure.
  ornil::testing::ScopedEnv closed("TARVO_API_BASE_URL", "http://127.0.0.1:1");
  ornil_agents::tools::reset_tarvo_settings_for_tests();
  auto offline = std::make_shared<tools::GitHubPRDetailsTool>();
  // A failed connection does not throw out of the call; the model gets a plain text under the same
  // "output" key.
  EXPECT_EQ(rt::run(offline->ainvoke(
                rt::Map{{"repository", "octo/widgets"}, {"pr_numbers", rt::Value::list({7})}})),
            rt::Value::map({{"output", "TARVO Connector is unavailable."}}));
}

TEST_F(ExampleToolsPullRequests, NamesAndSchemaAsTheModelSeesThem) {
  EXPECT_EQ(tool->name, "github_prs_details");
  EXPECT_EQ(tool->description, "Retrieve detailed information about specific GitHub pull requests.");
  const rt::Value schema = rt::Value(tool->args_schema.json_schema());
  EXPECT_EQ(schema.get("title"), rt::Value("GitHubPRDetailsSchema"));
  EXPECT_EQ(schema.get("required"), rt::Value::list({"repository", "pr_numbers"}));
  EXPECT_EQ(schema.at("properties").at("repository").get("description"),
            rt::Value("Repository in 'owner/name' format (e.g., 'owner/repo')"));
  const rt::Value numbers = schema.at("properties").at("pr_numbers");
  EXPECT_EQ(numbers.get("description"), rt::Value("List of specific pull request numbers to retrieve"));
  EXPECT_EQ(numbers.get("items"), rt::Value::map({{"type", "integer"}}));
  // These bounds are the ones the test of bad arguments runs into with 0 and 51 numbers.
  EXPECT_EQ(numbers.get("minItems"), rt::Value(1));
  EXPECT_EQ(numbers.get("maxItems"), rt::Value(50));
}

TEST_F(ExampleToolsPullRequests, WithoutThePlatformSettingsNoToolIsBuilt) {
  ornil::testing::ScopedEnv url("TARVO_API_BASE_URL", std::nullopt);
  // The key is given, so the missing address alone must be enough to stop the construction.
  ornil::testing::ScopedEnv key("TARVO_API_KEY", "k");
  ornil_agents::tools::reset_tarvo_settings_for_tests();
  try {
    // The constructor itself has to throw; the next line is reached just when it does not.
    tools::GitHubPRDetailsTool unbuilt;
    ADD_FAILURE() << "built";
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "TARVO_API_BASE_URL and TARVO_API_KEY must be provided");
  }
  ornil_agents::tools::reset_tarvo_settings_for_tests();
}

}  // namespace
