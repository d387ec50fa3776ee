// github_prs_details: chosen pull requests of one GitHub repository, fetched through the connector
// platform and returned without their body texts. The connector tool base probes the platform
// before every call and answers {"output": "TARVO Connector is unavailable."} when it is down.
//
//   auto tool = std::make_shared<GitHubPRDetailsTool>();   // TARVO_API_BASE_URL, TARVO_API_KEY
//   rt::Map args{{"repository", "octo/widgets"}, {"pr_numbers", rt::Value::list({7, 8})}};
//   co_await tool->ainvoke(args);
//   // {"output": [pull request 7, pull request 8]}, each without "body", "body_html", "body_text"
//
// Failures are logged on the plain logger "ornil_agents.examples.tools.pr_details_tarvo_tool".
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ornil_agents/tools/base_tarvo_tools.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The most pull requests one call fetches: each is a platform call of its own, one after another.
inline constexpr std::int64_t MAX_PR_NUMBERS = 50;

// The argument schema "GitHubPRDetailsSchema": `repository` (text) and `pr_numbers` (1 to
// MAX_PR_NUMBERS integers), both required.
const ornil::lc::ToolSchema& github_pr_details_schema();

class GitHubPRDetailsTool : public ornil_agents::tools::BaseTarvoTool {
 public:
  // The connector client from the platform settings: their ValueError when one is missing.
  GitHubPRDetailsTool();

  std::string type_name() const override { return "GitHubPRDetailsTool"; }

  // {"output": the records of kwargs' "pr_numbers", in order}: the repository resolved once, then
  // one platform call per number (a number given twice is fetched twice); a number that fails
  // gives no record. A missing "repository" or "pr_numbers" is a TypeError, a bad repository the
  // ValueError of _resolve_repository.
  ornil::rt::Value _get_data_tarvo(const ornil::rt::List& args, const ornil::rt::Map& kwargs) override;
  // The same mapping, with "body", "body_html" and "body_text" removed in place from every record
  // of its "output"; any other "output" (the fallback's text) is left as it is.
  ornil::rt::Value _format_response(const ornil::rt::Value& data) override;

  // (owner, name): "name" alone is owned by TARVO_PROBE_ORGANIZATION; "owner/name" splits at its
  // "/" (an empty part stays empty). ValueError "repository must be 'owner/name' or 'name':
  // '<text>'" for more than one "/".
  std::pair<std::string, std::string> _resolve_repository(const std::string& repository) const;
  // The record of one pull request ("get_pull" with owner, repo and pull_number, at most 3
  // attempts) as a list of one, or an empty list when the platform gives no data. Never raises
  // but for cancellation: a failure is logged with its trace ("Error retrieving PR #<n> from
  // <owner>/<repo>: <error>") and gives an empty list.
  ornil::rt::List _process_pr_number(const ornil::rt::Value& pr_number, const std::string& owner,
                                     const std::string& repo);
};

}  // namespace ornil_agents::examples::tools
