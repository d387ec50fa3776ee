#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/tools.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/tools_connector_support.hpp"

namespace {

using namespace tools_test;
using namespace ornil_agents::tools;
using fakes::ServiceFault;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;

const rt::Value EMPTY_LIST = rt::make_list();

class ToolsConnectorCatalogue : public ConnectorFixture {
 protected:
  ToolsConnectorCatalogue() {
    TARVO_AUTOMATED_TOOLS.reset_for_tests();
    platform->set_modules({"github", "twitter"});
    platform->add_endpoint("github", {"list_projects", "Lists projects", object_schema("organization")});
    platform->add_endpoint("github",
                           {"list_pull_requests", "Lists pull requests", object_schema("repository")});
    platform->add_endpoint("twitter", {"tweet_search", "Searches tweets", object_schema("query")});
  }
  ~ToolsConnectorCatalogue() override { TARVO_AUTOMATED_TOOLS.reset_for_tests(); }

  // The catalogue's records, with whether each carries an error.
  std::vector<std::string> catalogue_lines() {
    std::vector<std::string> out;
    for (const auto& r : capture.handler().records())
      if (r.name == "ornil_agents.tools.tarvo_tools")
        out.push_back(r.levelname + (r.exc_info ? "+trace " : " ") + r.get_message());
    return out;
  }
  std::vector<std::string> tool_names(const rt::Value& tools) const {
    std::vector<std::string> out;
    for (const rt::Value& tool : tools.as_list()) out.push_back(tool.object_as<lc::BaseTool>()->name);
    return out;
  }
};

class ToolsConnectorCatalogueWithoutKey : public ToolsConnectorCatalogue {
 protected:
  ToolsConnectorCatalogueWithoutKey() { reset(); }
  void reset() {
    unset_.emplace("TARVO_API_KEY", std::nullopt);
    reset_tarvo_settings_for_tests();
  }
  std::optional<ornil::testing::ScopedEnv> unset_;
};

TEST_F(ToolsConnectorCatalogue, AnAppIsDiscoveredAndGeneratedOnItsFirstLookupAndKept) {
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS.size(), 0u);
  EXPECT_TRUE(platform->requests().empty());  // nothing before the first lookup

  rt::Value github = TARVO_AUTOMATED_TOOLS["github"];
  EXPECT_EQ(tool_names(github), (std::vector<std::string>{"list_projects", "list_pull_requests"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /modules", "GET /apps/github/endpoints"}));
  EXPECT_TRUE(catalogue_lines().empty());

  platform->clear_requests();
  EXPECT_TRUE(TARVO_AUTOMATED_TOOLS.at("github").is(github));
  EXPECT_TRUE(TARVO_AUTOMATED_TOOLS.get("github").is(github));
  EXPECT_TRUE(TARVO_AUTOMATED_TOOLS.contains("github"));
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS.size(), 1u);
  EXPECT_TRUE(platform->requests().empty());

  // Other apps: known ones are generated without a new discovery; names match exactly.
  EXPECT_EQ(tool_names(TARVO_AUTOMATED_TOOLS["twitter"]), std::vector<std::string>{"tweet_search"});
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS["Twitter"], EMPTY_LIST);
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS["google_docs"], EMPTY_LIST);
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /apps/twitter/endpoints"});
  EXPECT_FALSE(TARVO_AUTOMATED_TOOLS.contains("Twitter"));
  std::vector<std::string> stored;
  for (const auto& [app, tools] : TARVO_AUTOMATED_TOOLS.items()) stored.push_back(app);
  EXPECT_EQ(stored, (std::vector<std::string>{"github", "twitter"}));
  EXPECT_TRUE(catalogue_lines().empty());
}

TEST_F(ToolsConnectorCatalogue, LookingWithoutIndexingStartsNothing) {
  EXPECT_FALSE(TARVO_AUTOMATED_TOOLS.contains("github"));
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS.find("github"), std::nullopt);
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS.get("github", rt::Value("default")), rt::Value("default"));
  EXPECT_TRUE(TARVO_AUTOMATED_TOOLS.items().empty());
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ToolsConnectorCatalogueWithoutKey, MissingSettingsWarnOnceAndStayEmpty) {
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS["twitter"], EMPTY_LIST);
  EXPECT_EQ(catalogue_lines(),
            std::vector<std::string>{
                "WARNING TARVO credentials missing (base_url or api_key); returning empty modules list"});
  capture.handler().clear();
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS["twitter"], EMPTY_LIST);
  EXPECT_TRUE(catalogue_lines().empty());
  EXPECT_FALSE(TARVO_AUTOMATED_TOOLS.contains("twitter"));
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ToolsConnectorCatalogue, DiscoveryRetriesEmptyAnswersAndErrorsAndKeepsOnlyASuccess) {
  for (int i = 0; i < 2; ++i)
    platform->push_fault(ServiceFault::json(rt::make_map({{"data", rt::make_list()}})));
  EXPECT_EQ(tool_names(TARVO_AUTOMATED_TOOLS["twitter"]), std::vector<std::string>{"tweet_search"});
  EXPECT_EQ(catalogue_lines(),
            (std::vector<std::string>{
                "WARNING Failed to get TARVO available modules, retrying... (attempt 1 / 3)",
                "WARNING Failed to get TARVO available modules, retrying... (attempt 2 / 3)"}));
  EXPECT_EQ(get_tarvo_modules(), (std::vector<std::string>{"github", "twitter"}));

  // A discovery that failed throughout is not kept: the next lookup asks again.
  TARVO_AUTOMATED_TOOLS.reset_for_tests();
  capture.handler().clear();
  platform->clear_requests();
  for (int i = 0; i < 3; ++i) platform->push_fault(ServiceFault::error(500, "modules down"));
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS["github"], EMPTY_LIST);
  EXPECT_EQ(catalogue_lines(),
            (std::vector<std::string>{"ERROR+trace Exception when getting TARVO available modules (attempt 1 "
                                      "/ 3): Connector platform error "
                                      "500: modules down",
                                      "ERROR+trace Exception when getting TARVO available modules (attempt 2 "
                                      "/ 3): Connector platform error "
                                      "500: modules down",
                                      "ERROR+trace Exception when getting TARVO available modules (attempt 3 "
                                      "/ 3): Connector platform error "
                                      "500: modules down",
                                      "ERROR Failed to get TARVO available modules after maximum retries"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /modules", "GET /modules", "GET /modules"}));
  EXPECT_EQ(tool_names(TARVO_AUTOMATED_TOOLS["github"]),
            (std::vector<std::string>{"list_projects", "list_pull_requests"}));
}

TEST_F(ToolsConnectorCatalogue, GenerationRetriesAndAFailedAppIsTriedAgainOnItsNextLookup) {
  TARVO_AUTOMATED_TOOLS["twitter"];  // discovery done
  capture.handler().clear();
  platform->clear_requests();
  for (int i = 0; i < 3; ++i)
    platform->push_fault(ServiceFault::json(rt::make_map({{"data", rt::make_list()}})));
  EXPECT_EQ(TARVO_AUTOMATED_TOOLS["github"], EMPTY_LIST);
  EXPECT_EQ(catalogue_lines(),
            (std::vector<std::string>{"WARNING Failed to create TARVO tools, retrying... (attempt 1 / 3)",
                                      "WARNING Failed to create TARVO tools, retrying... (attempt 2 / 3)",
                                      "WARNING Failed to create TARVO tools, retrying... (attempt 3 / 3)",
                                      "ERROR Failed to create TARVO tools after maximum retries"}));
  EXPECT_FALSE(TARVO_AUTOMATED_TOOLS.contains("github"));

  capture.handler().clear();
  platform->clear_requests();
  platform->push_fault(ServiceFault::error(503, "busy"));
  rt::Value github = TARVO_AUTOMATED_TOOLS["github"];
  EXPECT_EQ(tool_names(github).size(), 2u);
  EXPECT_EQ(catalogue_lines(),
            std::vector<std::string>{
                "ERROR+trace Exception when creating TARVO tools for app 'github' (attempt 1 / 3): "
                "Connector platform error 503: busy"});
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /apps/github/endpoints", "GET /apps/github/endpoints"}));
  platform->clear_requests();
  EXPECT_TRUE(TARVO_AUTOMATED_TOOLS["github"].is(github));
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ToolsConnectorCatalogue, APlatformClientThatCannotBeBuiltRaisesFromTheLookupAndIsBuiltAgainNextTime) {
  {
    ornil::testing::ScopedEnv bad("TARVO_API_BASE_URL", "ftp://platform.test");
    reset_tarvo_settings_for_tests();
    EXPECT_THROW(TARVO_AUTOMATED_TOOLS["github"], rt::ValueError);
  }
  reset_tarvo_settings_for_tests();
  EXPECT_EQ(tool_names(TARVO_AUTOMATED_TOOLS["github"]).size(), 2u);
}

TEST_F(ToolsConnectorCatalogue, AGeneratedToolChecksItsInputAndReturnsTheEndpointsData) {
  platform->set_rows("github", "list_projects", rows({1, 2}).as_list(), 5);
  rt::Value github = TARVO_AUTOMATED_TOOLS["github"];
  auto list_projects = github.as_list()[0].object_as<lc::BaseTool>();
  EXPECT_EQ(list_projects->description, "Lists projects");
  EXPECT_THROW(rt::run_blocking(list_projects->ainvoke(rt::make_map({{"organization", 5}}))),
               rt::ValidationError);
  platform->clear_requests();
  EXPECT_EQ(rt::run_blocking(list_projects->ainvoke(rt::make_map({{"organization", "o"}}))), rows({1, 2}));
  ASSERT_EQ(platform->requests().size(), 1u);
  EXPECT_EQ(platform->requests()[0].body, rt::make_map({{"organization", "o"}}));
}

}  // namespace
