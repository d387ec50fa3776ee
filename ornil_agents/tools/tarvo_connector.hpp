// The connector client: one endpoint of the connector platform, paged through by cursor or by page
// number, its rows gathered into one connector result.
//
//   TARVOConnector connector(TARVO_API_BASE_URL(), TARVO_API_KEY());
//   rt::Value result = connector.execute_endpoint("github", "list_projects",
//                                                 rt::Value::map({{"organization", "o"}}));
//   result.get("data")   // every page's rows, in order
//
// A result holds "0", "data" and "meta", in this order; a failed fetch never raises but answers
// {"0": {}, "data": [], "meta": {}, "error": <message>}, the rows gathered before the error dropped.
// Paging stops at MAX_PAGES requests and when the platform repeats a cursor, each with a warning;
// the rows so far are shaped as at any other stop. Every request sends a copy of the previous input
// with the one paging key set; the caller's mapping is never changed. Blocking: code on a loop calls
// it through rt::to_thread. It logs on the plain logger "ornil_agents.tools.tarvo_connector".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/connectors/tarvo_connector.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::tools {

// Attempts per request, handed to the platform client with every request.
inline constexpr int MAX_ATTEMPTS = 3;
// The most requests one call makes.
inline constexpr int MAX_PAGES = 1000;

class TARVOConnector {
 public:
  // ValueError "TARVO_API_BASE_URL and TARVO_API_KEY must be provided" when either is absent or
  // empty; the platform client's own ValueError (a base URL that is not http(s)) passes unchanged.
  TARVOConnector(const std::optional<std::string>& api_base_url, const std::optional<std::string>& api_key);

  ornil::rt::Value execute_endpoint(const std::string& action, const std::string& endpoint,
                                    const ornil::rt::Value& input_, int max_attempts = MAX_ATTEMPTS,
                                    bool forwards_cursor = true);

  std::shared_ptr<tarvo_connectors::TarvoConnector> tarvo;

 private:
  // The last response and the rows gathered.
  using Fetched = std::pair<ornil::rt::Value, ornil::rt::List>;
  Fetched _fetch_with_cursor_pagination(const std::string& action, const std::string& endpoint,
                                        const ornil::rt::Value& input_, int max_attempts);
  Fetched _fetch_with_page_pagination(const std::string& action, const std::string& endpoint,
                                      const ornil::rt::Value& input_, int max_attempts);
  static ornil::rt::Value _format_response(const ornil::rt::Value& response, const ornil::rt::List& all_data);
};

}  // namespace ornil_agents::tools
