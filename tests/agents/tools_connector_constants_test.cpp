/*
 * Checks the connector settings, the endpoint enumerations and the map that leads from an app to
 * its endpoint table. Settings are read from the environment once and then kept for the whole
 * process, so a test sets its variables before the first read or after a reset, and the fixture
 * resets around each test. The enumerations are walked through their entries tables of names and
 * values: a rule covers the regular members, and the exceptions are spelled out.
 */
#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/tools/constants.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace ornil_agents::tools;
using ornil::testing::ScopedEnv;

class ToolsConnectorConstants : public ::testing::Test {
 protected:
  // Reset on both sides: a value read earlier in the process would otherwise still hold here, and
  // one read here would hold in the next test.
  ToolsConnectorConstants() { reset_tarvo_settings_for_tests(); }
  ~ToolsConnectorConstants() override { reset_tarvo_settings_for_tests(); }
};

TEST_F(ToolsConnectorConstants, SettingsAreReadOnceAtFirstUseAbsentApartFromEmpty) {
  {
    // An unset variable reads as nullopt, while one set to the empty text reads as an optional
    // holding "".
    ScopedEnv url("TARVO_API_BASE_URL", std::nullopt);
    ScopedEnv key("TARVO_API_KEY", "");
    EXPECT_EQ(TARVO_API_BASE_URL(), std::nullopt);
    EXPECT_EQ(TARVO_API_KEY(), std::optional<std::string>(""));
    ScopedEnv later_url("TARVO_API_BASE_URL", "http://later.test");
    ScopedEnv later_key("TARVO_API_KEY", "later");
    EXPECT_EQ(TARVO_API_BASE_URL(), std::nullopt);  // changed after the first read: not seen
    EXPECT_EQ(TARVO_API_KEY(), std::optional<std::string>(""));
  }
  // Drops the kept values; without this the reads below would still give nullopt and "".
  reset_tarvo_settings_for_tests();
  ScopedEnv url("TARVO_API_BASE_URL", "http://platform.test");
  ScopedEnv key("TARVO_API_KEY", "k");
  EXPECT_EQ(TARVO_API_BASE_URL(), std::optional<std::string>("http://platform.test"));
  EXPECT_EQ(TARVO_API_KEY(), std::optional<std::string>("k"));
  EXPECT_EQ(TARVO_FETCH_MAX_RETRIES, 3);
}

// Collects the names whose lower-case form is not the member's value: GET_PULL with "get_pull" is
// left out, SEARCH with "tweet_search" is returned.
template <class E>
std::set<std::string> names_not_their_values() {
  std::set<std::string> out;
  for (const auto& entry : EnumMembers<E>::entries) {
    std::string lowered(entry.name);
    // The cast to unsigned char matters, as std::tolower is undefined for a negative char other
    // than EOF.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != entry.value) out.insert(std::string(entry.name));
  }
  return out;
}

TEST_F(ToolsConnectorConstants, EnumerationsHoldTheirMembersInOrderWithTheirValues) {
  EXPECT_EQ(EnumMembers<Action>::entries.size(), 5u);
  EXPECT_EQ(EnumMembers<GitHubEndpoint>::entries.size(), 24u);
  EXPECT_EQ(EnumMembers<GoogleDriveEndpoint>::entries.size(), 20u);
  EXPECT_EQ(EnumMembers<GoogleDocsEndpoint>::entries.size(), 11u);
  EXPECT_EQ(EnumMembers<GoogleEndpoint>::entries.size(), 4u);
  EXPECT_EQ(EnumMembers<TwitterEndpoint>::entries.size(), 7u);
  EXPECT_EQ(EnumMembers<GoogleMailEndpoint>::entries.size(), 28u);

  // Merged by name alone, so a name that differs in two enumerations appears once and a mismatch
  // does not tell which enumeration it came from.
  std::set<std::string> differing;
  for (const auto& part :
       {names_not_their_values<Action>(), names_not_their_values<GitHubEndpoint>(),
        names_not_their_values<GoogleDriveEndpoint>(), names_not_their_values<GoogleDocsEndpoint>(),
        names_not_their_values<GoogleEndpoint>(), names_not_their_values<TwitterEndpoint>(),
        names_not_their_values<GoogleMailEndpoint>()})
    differing.insert(part.begin(), part.end());
  EXPECT_EQ(differing, (std::set<std::string>{
                           "USER_HAS_INTEGRATION", "SUCCESS_AUTHORIZE_CALLBACK", "CREATE_ISSUE_HANDLER",
                           "GET_ISSUE_HANDLER", "SEARCH_ALL_ISSUES", "GET_COMMITS", "GET_COLLABORATORS",
                           "GET_RELEASES", "GET_CONTRIBUTORS", "GET_LANGUAGES", "SEARCH_PR",
                           "GET_COMMIT_ACTIVITY", "GET_WEEKLY_COMMIT_COUNTS", "RECENT_FILES", "SEARCH"}));

  // The value ends in a space and has no final "s": 23 characters and the space make the 24
  // checked next. Trimming it would change the endpoint's name.
  EXPECT_EQ(value(GitHubEndpoint::GET_WEEKLY_COMMIT_COUNTS), "get_weekly_commit_count ");
  EXPECT_EQ(value(GitHubEndpoint::GET_WEEKLY_COMMIT_COUNTS).size(), 24u);
  EXPECT_EQ(value(Action::GITHUB), "github");
  EXPECT_EQ(value(GitHubEndpoint::LIST_PROJECTS), "list_projects");
  EXPECT_EQ(value(GitHubEndpoint::USER_HAS_INTEGRATION), "integration-exists");
  EXPECT_EQ(value(TwitterEndpoint::SEARCH), "tweet_search");
  EXPECT_EQ(member_name(GoogleDriveEndpoint::RECENT_FILES), "RECENT_FILES");
  EXPECT_EQ(value(GoogleDriveEndpoint::RECENT_FILES), "list_recent_files_from_yesterday");
  // The same value in two enumerations, distinct members of distinct types.
  EXPECT_EQ(value(GoogleEndpoint::USERINFO), value(GoogleMailEndpoint::USERINFO));
  EXPECT_EQ(EnumMembers<GoogleMailEndpoint>::entries.back().name, "USERINFO");
}

TEST_F(ToolsConnectorConstants, EachAppLeadsToItsEndpointEnumerationAndDocsToNone) {
  const auto& map = ActionEndpointMap::MAP;
  ASSERT_EQ(map.size(), 5u);
  // The order of iteration is checked too. GoogleDocsEndpoint has 11 members but no table here.
  std::vector<std::string> names;
  for (const auto& [action, table] : map) names.push_back(std::string(table.name()));
  EXPECT_EQ(names, (std::vector<std::string>{"GitHubEndpoint", "GoogleEndpoint", "GoogleDriveEndpoint",
                                             "GoogleMailEndpoint", "TwitterEndpoint"}));
  EXPECT_EQ(map.at(Action::GITHUB).value_of("GET_PULL"), std::optional<std::string_view>("get_pull"));
  EXPECT_EQ(map.at(Action::GITHUB).size(), 24u);
  // A name from another app's table gives nullopt, not an exception.
  EXPECT_EQ(map.at(Action::TWITTER).value_of("GET_PULL"), std::nullopt);
  EXPECT_EQ(map.at(Action::GOOGLE_MAIL).size(), 28u);
}

}  // namespace
