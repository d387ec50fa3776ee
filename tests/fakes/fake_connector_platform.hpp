// A connector platform stand-in on loopback, in the wire format of platform/connectors/README.md.
//
//   ServerThread<FakeConnectorPlatform> platform;              // the key "test-key" by default
//   platform->set_modules({"github", "twitter"});
//   platform->add_endpoint("github", {"list_projects", "Lists projects", schema});
//   platform->set_rows("github", "list_projects", rows, 2);     // served two rows a page
//   ... a client calls ...
//   platform->requests()[1].body.get("cursor")                 // exactly what was sent
//
// An endpoint answers, in this order of choice: a fault queued for this request (push_fault: the
// next request, whatever its route; fault_on_request(n): the n-th request counted from 1 since the
// start or clear_requests; an error status without a body answers {"error": message}), the
// endpoint's scripted answers (script: in order, the last one again and again), GitHub's pull
// requests for "get_pull", or its rows served by page. Rows are paged by "cursor" ("c<offset>", as the last answer's "forwards_cursor" gave it)
// or by "page" (from 1; a page that is no integer gets a 400); without either, the first page. Each
// page answers {"0": {"status": "ok"}, "data": [rows], "meta": {"has_next", "forwards_cursor"}},
// the cursor null on the last page. GitHub's "get_pull" reads the pull-request table
// (add_pull_request) by "owner", "repo" and "pull_number" and answers one record as GitHub's API
// gives it: {"0": {"status": "ok"}, "data": {the record}, "meta": {}}; a pull request the table lacks
// gets a 404 {"error": "Not Found"}, an input without the three (or with a number that is no
// integer) a 400. An unknown app or endpoint gets a 404, a missing or wrong key a 401 whose "error"
// echoes the token it was given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "runtime/value/value.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

struct ConnectorEndpoint {
  std::string name;
  std::string description;
  rt::Value input_schema;  // a JSON Schema object, or null for none
};

class FakeConnectorPlatform {
 public:
  explicit FakeConnectorPlatform(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  std::uint16_t start();
  std::uint16_t port() const noexcept { return server_.port(); }
  std::string base_url() const { return rt::http_origin(host_, server_.port()); }
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }

  // Everything below may be used from any thread.
  void require_api_key(std::string key);
  void set_modules(std::vector<std::string> modules);
  // Adds the endpoint to the app's listing (making the app known).
  void add_endpoint(const std::string& app, ConnectorEndpoint endpoint);
  void set_rows(const std::string& app, const std::string& endpoint, rt::List rows, std::size_t page_size);
  void script(const std::string& app, const std::string& endpoint, std::vector<rt::Value> answers);
  // Puts a pull request of owner/repo into the table, under its "number" (an integer; ValueError
  // otherwise), replacing one of the same number.
  void add_pull_request(const std::string& owner, const std::string& repo, rt::Value record);
  void push_fault(ServiceFault fault);
  void fault_on_request(std::size_t n, ServiceFault fault);
  std::vector<RecordedRequest> requests() const { return log_.requests(); }
  void clear_requests();

 private:
  struct Rows {
    rt::List rows;
    std::size_t page_size = 1;
  };
  using Key = std::pair<std::string, std::string>;

  boost::asio::awaitable<void> handle(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);
  // With the lock held.
  ServiceFault answer(const rt::HttpServerRequest& request, const rt::Value& body);
  ServiceFault page(const Rows& rows, const rt::Value& body) const;
  ServiceFault pull_request(const rt::Value& body) const;

  std::string host_;
  rt::HttpServer server_;
  RequestLog log_;
  mutable std::mutex mutex_;
  std::string api_key_ = "test-key";
  std::vector<std::string> modules_;
  std::map<std::string, std::vector<ConnectorEndpoint>> endpoints_;
  std::map<Key, Rows> rows_;
  std::map<Key, std::deque<rt::Value>> scripts_;
  // (owner, repo, number) to the record.
  std::map<std::tuple<std::string, std::string, std::int64_t>, rt::Value> pull_requests_;
  std::deque<ServiceFault> faults_;
  std::map<std::size_t, ServiceFault> numbered_faults_;
  std::size_t served_ = 0;
};

}  // namespace ornil::fakes
