// The error-reporting service's envelope endpoint, on loopback: what telemetry sends reports to.
//
//   ServerThread<FakeErrorIngest> ingest;            // key "public", project "1"
//   setenv("SENTRY_DSN", ingest->dsn().c_str(), 1);  // "http://public@127.0.0.1:PORT/1"
//   ... ingest->wait_for(2, 5s); ingest->items() ...
//
// POST /api/{project}/envelope/ with the envelope as the service's SDKs send it (a header line,
// then per item a header line and its payload, "length" bytes when the header gives it, else up
// to the next line break) and the key in "X-Sentry-Auth: Sentry sentry_key=<key>, ..." (or the
// "sentry_key" query value). Another project gets 404, another or no key 401, a body that is not
// an envelope 400; otherwise 200 {"id": <event id>} and every item is recorded (its type, its
// header, its payload parsed as JSON) and handed to on_item. Faults: a delay before every answer
// (a slow service) and refusals of the next requests. Everything here may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

struct IngestedItem {
  std::string type;  // "event", "transaction", ...
  rt::Value header;
  rt::Value payload;  // null when it is not JSON
};

class FakeErrorIngest {
 public:
  FakeErrorIngest(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {},
                  std::string key = "public", std::string project = "1");

  std::uint16_t start() { return server_.start(); }
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }
  std::string base_url() const { return rt::http_origin(host_, server_.port()); }
  // "http://<key>@<host>:<port>/<project>".
  std::string dsn() const;

  std::vector<IngestedItem> items() const;
  std::vector<IngestedItem> items_of(std::string_view type) const;
  // Waits until `count` items have come in all; false when `timeout` passed first.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<RecordedRequest> requests() const { return log_.requests(); }

  // Called for every item as it comes, on the server's loop.
  void on_item(std::function<void(const IngestedItem&)> callback);
  // Waits this long before each answer.
  void set_delay(std::chrono::milliseconds delay);
  // The next `count` requests get this status (and nothing is recorded of their items).
  void refuse_next(int status, std::size_t count = 1);

 private:
  boost::asio::awaitable<rt::HttpResponse> envelope(const rt::HttpServerRequest& request);

  std::string host_;
  std::string key_;
  std::string project_;
  rt::HttpServer server_;
  RequestLog log_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<IngestedItem> items_;
  std::function<void(const IngestedItem&)> on_item_;
  std::chrono::milliseconds delay_{0};
  int refusal_status_ = 0;
  std::size_t refusals_ = 0;
};

}  // namespace ornil::fakes
