// fake_connector_platform: the connector platform stand-in as a program, for examples run offline.
//
//   fake_connector_platform --host 127.0.0.1 --port 0 --api-key secret
//
// Offers the apps "github" and "twitter"; GitHub lists "list_projects" (input: "organization") and
// "list_pull_requests" (input: "repository"), each with a few rows served two a page, and
// "get_pull" (input: "owner", "repo", "pull_number") with the pull requests 1000 and 1500 of
// ornil-agents/example-repo, bodies and all; Twitter lists "tweet_search" (input: "query"), three
// tweets on one page. Prints "listening on http://HOST:PORT" once it serves, and runs until
// SIGINT or SIGTERM.
#include <string>

#include "tests/fakes/fake_connector_platform.hpp"
#include "tests/fakes/fake_program.hpp"

namespace {

namespace rt = ornil::rt;

// Builds a schema for an object with a single required string, so one_text_input("query")
// describes {"query": "..."}. The platform only lists schemas and does not check calls against
// them.
rt::Value one_text_input(const char* field) {
  return rt::make_map({{"type", "object"},
                       {"properties", rt::make_map({{field, rt::make_map({{"type", "string"}})}})},
                       {"required", rt::Value::list({field})}});
}

// The three names match the fields the platform reads for "get_pull". The number is declared an
// integer because a call that sends it as text gets a 400.
rt::Value pull_request_input() {
  rt::Map properties{{"owner", rt::make_map({{"type", "string"}})},
                     {"repo", rt::make_map({{"type", "string"}})},
                     {"pull_number", rt::make_map({{"type", "integer"}})}};
  return rt::make_map({{"type", "object"},
                       {"properties", rt::make_map(std::move(properties))},
                       {"required", rt::Value::list({"owner", "repo", "pull_number"})}});
}

// One body text fills all three body fields, so a client sees the same words whichever it picks.
// "merged" is derived from the state: the closed 1000 reads as merged, the open 1500 as not.
// "number" must remain an integer, since add_pull_request throws on anything else.
rt::Value pull_request(int number, const char* title, const char* state, const char* body) {
  const std::string url = "https://github.example/ornil-agents/example-repo/pull/" + std::to_string(number);
  return rt::make_map({{"number", number},
                       {"title", title},
                       {"state", state},
                       {"user", rt::make_map({{"login", "octo-dev"}})},
                       {"html_url", url},
                       {"body", body},
                       {"body_html", std::string("<p>") + body + "</p>"},
                       {"body_text", body},
                       {"merged", std::string(state) == "closed"}});
}

// Each endpoint needs two steps: add_endpoint makes it appear in the listing, and rows or pull
// requests make it answer. One that is only listed gets a 404 when called. The names must be
// spelled alike in both steps.
void seed(ornil::fakes::FakeConnectorPlatform& platform) {
  platform.set_modules({"github", "twitter"});
  platform.add_endpoint(
      "github", {"list_projects", "Lists an organization's projects", one_text_input("organization")});
  platform.add_endpoint(
      "github", {"list_pull_requests", "Lists a repository's pull requests", one_text_input("repository")});
  // Two rows at two a page fit on one page, so this endpoint reports no next page.
  platform.set_rows(
      "github", "list_projects",
      rt::List{rt::make_map({{"id", 1}, {"name", "Roadmap"}}), rt::make_map({{"id", 2}, {"name", "Triage"}})},
      2);
  // Three rows at two a page show paging at work: the first answer holds 7 and 8 with the cursor
  // "c2", the second holds 9 and a null cursor.
  platform.set_rows("github", "list_pull_requests",
                    rt::List{rt::make_map({{"number", 7}, {"title", "Fix paging"}}),
                             rt::make_map({{"number", 8}, {"title", "Add retries"}}),
                             rt::make_map({{"number", 9}, {"title", "Docs"}})},
                    2);
  platform.add_endpoint("github", {"get_pull", "Gets one pull request", pull_request_input()});
  // The owner and repo given here are the lookup key, and they are repeated in the record's URL;
  // changing one means changing the other.
  platform.add_pull_request("ornil-agents", "example-repo",
                            pull_request(1000, "Stream tool events to the A2A client", "closed",
                                         "Forwards each tool call and result as its own event."));
  platform.add_pull_request("ornil-agents", "example-repo",
                            pull_request(1500, "Bound the pages a connector call reads", "open",
                                         "Stops paging after a fixed number of requests."));
  platform.add_endpoint("twitter", {"tweet_search", "Searches tweets", one_text_input("query")});
  // The page size equals the number of rows, so adding a tweet without raising it would start a
  // second page.
  platform.set_rows("twitter", "tweet_search",
                    rt::List{rt::make_map({{"id", "101"}, {"text", "Stand-in tweet one"}}),
                             rt::make_map({{"id", "102"}, {"text", "Stand-in tweet two"}}),
                             rt::make_map({{"id", "103"}, {"text", "Stand-in tweet three"}})},
                    3);
}

}  // namespace

int main(int argc, char** argv) {
  ornil::fakes::FakeProgram program("fake_connector_platform",
                                    "Connector platform stand-in with a few GitHub and Twitter endpoints");
  // Stays in force when the option is absent, and is shown as the default in the help text.
  std::string api_key = "test-key";
  program.app.add_option("--api-key", api_key, "the Bearer key every request must carry")
      ->capture_default_str();
  // On a bad option, or after printing the help, this macro returns from main, so no server is
  // started. It has to precede serve(), which relies on the parsed values.
  CLI11_PARSE(program.app, argc, argv);
  // Capturing by reference is sound because api_key belongs to main, which is still running while
  // serve() does.
  return program.serve<ornil::fakes::FakeConnectorPlatform>(
      [&](ornil::fakes::FakeConnectorPlatform& platform) {
        platform.require_api_key(api_key);
        seed(platform);
      });
}
