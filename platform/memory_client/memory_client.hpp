// The client of the hosted memory service's REST API: store the messages of an exchange, search a
// user's memories by meaning, list them under a filter, read and delete one.
//
//   mem0::MemoryClient client(api_key);                        // or (api_key, "http://127.0.0.1:8900")
//   rt::Value messages = rt::Value::list({rt::Value::map({{"role", "user"}, {"content", "Hi"}})});
//   co_await client.add(messages, "u1");
//   rt::Value filters = rt::Value::map({{"user_id", "u1"}});
//   rt::Value hits = co_await client.search("travel plans", 5, "v2", filters);
//
// Construction checks the key and the URL and sends nothing. Every operation opens an HTTP client on
// the caller's loop and closes it before it returns, so one client object may be used from any loop,
// one blocking run after another included. Results are the service's JSON answers as parsed values,
// key order kept. A non-2xx answer raises APIError naming the status and the service's message; a
// slow service raises TimeoutError past the time-out; a broken connection ConnectionError. The key
// travels only in the Authorization header: no error text holds it, also when the service echoes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mem0 {

// The service's public address, used when the caller names none.
inline constexpr const char* DEFAULT_BASE_URL = "https://api.mem0.ai";

struct MemoryClientOptions {
  // The longest one request may take, connection and answer together.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The service answered with an error status.
class APIError : public rt::Error {
 public:
  APIError(int status, std::string message);
  std::string_view type_name() const noexcept override { return "APIError"; }
  int status() const noexcept { return status_; }

 private:
  int status_;
};

class MemoryClient {
 public:
  // ValueError for an empty or blank key and for a base URL that is not an absolute http(s) URL.
  // The key is kept as given, blanks included. Trailing "/" of the URL are dropped.
  explicit MemoryClient(std::string api_key, std::optional<std::string> base_url = std::nullopt,
                        MemoryClientOptions options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const MemoryClientOptions& options() const noexcept { return options_; }

  // POST /v1/memories/ {"messages", "user_id"}: the service derives memories from the messages (a
  // list of {"role", "content"}) and keeps them under the user.
  rt::Awaitable<rt::Value> add(rt::Value messages, std::string user_id);
  // POST /v2/memories/search/ {"query", "filters", "top_k", "version"}.
  rt::Awaitable<rt::Value> search(std::string query, std::int64_t top_k, std::string version,
                                  rt::Value filters);
  // POST /v2/memories/ {"filters"}, with page and page_size as query parameters when given.
  // ValueError for a version other than "v2", the one the listing route speaks.
  rt::Awaitable<rt::Value> get_all(rt::Value filters, std::string version = "v2",
                                   std::optional<std::int64_t> page_size = std::nullopt,
                                   std::optional<std::int64_t> page = std::nullopt);
  // GET /v1/memories/{id}/ and DELETE /v1/memories/{id}/, the id encoded as one path segment.
  rt::Awaitable<rt::Value> get(std::string memory_id);
  rt::Awaitable<rt::Value> delete_memory(std::string memory_id);

 private:
  rt::Awaitable<rt::Value> send(std::string method, std::string target, std::optional<rt::Value> body);
  std::string without_key(std::string text) const;

  std::string api_key_;
  std::string base_url_;
  MemoryClientOptions options_;
};

}  // namespace ornil::mem0
