// A hosted memory service stand-in on loopback, in the service's REST API wire format.
//
//   ServerThread<FakeMemoryServer> service;                   // the key "test-key" by default
//   service->seed(rt::Map{{"memory", "Prefers window seats"}, {"user_id", "u1"},
//                         {"created_at", "2024-03-01T09:00:00+00:00"}});
//   ScopedEnv url("MEM0_BASE_URL", service->base_url());
//   ... an adapter searches ...
//   service->requests()[0].body.get("filters")                // exactly what was sent
//
// Routes: POST /v1/memories/ (add), POST /v2/memories/search/ (search), POST /v2/memories/ (list,
// ?page=&page_size=), GET and DELETE /v1/memories/{id}/. Every request needs "Authorization: Token
// <key>"; another gets a 401 whose detail echoes the token it was given, as services do. An add
// keeps each "user" message as one memory ("id", "memory", "user_id", "created_at", "updated_at",
// "metadata", "categories"). A search ranks the memories that match the filter by the words they
// share with the query (ties in stored order; none shared: left out), cut at top_k; a listing gives
// them in stored order, one page of page_size (100 when absent). Filters: {"user_id": u},
// {"created_at": {"gte"|"gt"|"lte"|"lt": date}} (ISO texts compared as text, as the service compares
// a date with a date-time at its midnight), {"categories": {"in": [...]}}, {"metadata": {k: v}} (each
// pair equal), {"AND": [...]}, {"OR": [...]}, and {} (always true). A filter that names another
// field, or names no user_id at its top or among the clauses of its top-level "AND", gets a 400.
// Faults are queued (push_fault) and answer the next requests, whatever their route; an error
// status without a body answers {"detail": message}.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "runtime/value/value.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

// How searches and listings wrap their hits.
enum class MemoryResultShape { Results, List };  // {"results": [...]} or the list itself

class FakeMemoryServer {
 public:
  explicit FakeMemoryServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  std::uint16_t start();
  std::uint16_t port() const noexcept { return server_.port(); }
  std::string base_url() const { return rt::http_origin(host_, server_.port()); }
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }

  // Everything below may be used from any thread.
  void require_api_key(std::string key);
  // Stores one memory as given, the fields it leaves out filled in (a new "id", "created_at" and
  // "updated_at" now, empty "metadata" and "categories", "user_id" "default"); returns it.
  rt::Value seed(rt::Map memory);
  // Stores each memory of a JSON file holding a list of them, in its order, as seed() takes them.
  // ValueError for a file that cannot be read, is not JSON, or is not a list of objects.
  void seed_file(const std::string& path);
  // A deep copy of what is stored, in stored order.
  rt::Value memories() const;
  void set_result_shape(MemoryResultShape shape);
  void push_fault(ServiceFault fault);
  std::vector<RecordedRequest> requests() const { return log_.requests(); }
  void clear_requests() { log_.clear(); }

 private:
  boost::asio::awaitable<void> handle(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);
  // With the lock held.
  rt::Value store(rt::Map memory);
  ServiceFault answer(const rt::HttpServerRequest& request, const rt::Value& body);
  ServiceFault add(const rt::Value& body);
  ServiceFault search(const rt::Value& body) const;
  ServiceFault list(const rt::HttpServerRequest& request, const rt::Value& body) const;
  ServiceFault wrap(rt::List hits) const;

  std::string host_;
  rt::HttpServer server_;
  RequestLog log_;
  mutable std::mutex mutex_;
  std::string api_key_ = "test-key";
  rt::List memories_;
  MemoryResultShape shape_ = MemoryResultShape::Results;
  std::deque<ServiceFault> faults_;
};

}  // namespace ornil::fakes
