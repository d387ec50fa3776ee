/*
 * Fetches pull requests one by one through the connector and takes the body texts out of the
 * records. _get_data_tarvo checks the arguments, resolves the repository and gathers what
 * _process_pr_number returns for each number; _format_response works on the mapping made there.
 * Bad arguments throw and end the call, while a failed pull request costs only its own record. The
 * output can therefore be shorter than the list of numbers, and a record's position does not tell
 * which number it belongs to.
 */
#include "examples/tools/pr_details_tarvo_tool.hpp"

#include <exception>

#include "ornil_agents/tools/constants.hpp"
#include "ornil_agents/tools/tarvo_connector.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace ot = ornil_agents::tools;

namespace {

rt::logging::Logger& pr_details_logger() {
  static rt::logging::Logger& instance =
      rt::logging::get_logger("ornil_agents.examples.tools.pr_details_tarvo_tool");
  return instance;
}

constexpr const char* kBodyKeys[] = {"body", "body_html", "body_text"};

}  // namespace

// The limits on the number of items are stated in this schema alone; _get_data_tarvo checks only
// that `pr_numbers` is a list.
const lc::ToolSchema& github_pr_details_schema() {
  static const lc::ToolSchema schema =
      lc::ToolSchema::Builder("GitHubPRDetailsSchema")
          .description("Schema for retrieving details of specific GitHub Pull Requests.")
          .field("repository", lc::arg_string("Repository in 'owner/name' format (e.g., 'owner/repo')"), true)
          .field("pr_numbers",
                 lc::arg_array(lc::arg_integer(), "List of specific pull request numbers to retrieve")
                     .min_items(1)
                     .max_items(MAX_PR_NUMBERS),
                 true)
          .build();
  return schema;
}

GitHubPRDetailsTool::GitHubPRDetailsTool()
    : ot::BaseTarvoTool("github_prs_details",
                        "Retrieve detailed information about specific GitHub pull requests.",
                        github_pr_details_schema()) {}

std::pair<std::string, std::string> GitHubPRDetailsTool::_resolve_repository(
    const std::string& repository) const {
  const std::size_t slash = repository.find('/');
  if (slash == std::string::npos) return {ot::TARVO_PROBE_ORGANIZATION, repository};
  // The search starts after the first slash. For "octo/" that is the end of the text, a valid
  // start that finds nothing, so the name comes out empty; "a/b/c" finds its second slash and is
  // refused.
  if (repository.find('/', slash + 1) != std::string::npos)
    throw rt::ValueError("repository must be 'owner/name' or 'name': '" + repository + "'");
  return {repository.substr(0, slash), repository.substr(slash + 1)};
}

rt::List GitHubPRDetailsTool::_process_pr_number(const rt::Value& pr_number, const std::string& owner,
                                                 const std::string& repo) {
  try {
    // Thrown inside the try on purpose of the per-number rule: an absent client is logged like a
    // failed request and gives an empty list.
    if (!_tarvo_connector) throw rt::RuntimeError("the tool has no connector client");
    const ot::EndpointTable& github = ot::ActionEndpointMap::MAP.at(ot::Action::GITHUB);
    const rt::Value input = rt::Value::map({{"owner", owner}, {"repo", repo}, {"pull_number", pr_number}});
    const rt::Value result = _tarvo_connector->execute_endpoint(
        std::string(ot::value(ot::Action::GITHUB)), std::string(*github.value_of("GET_PULL")), input, 3);
    // An answer without "data" reads as an empty mapping, which is not truthy, so it ends like an
    // empty "data": no record and no log entry.
    const rt::Value data = result.get("data", rt::make_map());
    if (data.truthy()) return rt::List{data};
  } catch (...) {
    // Has to run inside the handler, where the exception is still current; cancellation passes out
    // through it instead of being logged and swallowed.
    const std::exception_ptr error = rt::current_ordinary_error();
    pr_details_logger().exception("Error retrieving PR #%s from %s/%s: %s", pr_number, owner, repo,
                                  rt::error_text(error));
  }
  return {};
}

rt::Value GitHubPRDetailsTool::_get_data_tarvo(const rt::List&, const rt::Map& kwargs) {
  const rt::Value repository = kwargs.get("repository");
  const rt::Value pr_numbers = kwargs.get("pr_numbers");
  if (!repository.is_text()) throw rt::TypeError("repository must be a text, not " + repository.type_name());
  if (!pr_numbers.is_list()) throw rt::TypeError("pr_numbers must be a list, not " + pr_numbers.type_name());
  // Done before the loop, so a malformed repository fails once, before a single pull request is
  // asked for, and outside the handler that would turn it into a log entry.
  const auto [owner, repo] = _resolve_repository(repository.as_text());
  rt::List records;
  // Each call returns a list of one record or none, so the inner loop appends or skips without a
  // test. For 7, 8 and 9 with 8 failing, the records are those of 7 and 9.
  for (const rt::Value& number : pr_numbers.as_list())
    for (rt::Value& record : _process_pr_number(number, owner, repo)) records.push_back(std::move(record));
  return rt::Value::map({{"output", rt::make_list(std::move(records))}});
}

// The records are edited where they are, so whoever else holds the same data sees the keys gone
// too. A missing "output" reads as an empty list, and records that are not mappings are passed
// over.
rt::Value GitHubPRDetailsTool::_format_response(const rt::Value& data) {
  const rt::Value output = data.get("output", rt::make_list());
  if (output.is_list())
    for (const rt::Value& record : output.as_list())
      if (record.is_map())
        for (const char* key : kBodyKeys) record.as_map().erase(key);
  return data;
}

}  // namespace ornil_agents::examples::tools
