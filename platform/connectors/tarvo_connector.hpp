// The connector platform's client: one endpoint of one app per call, the apps on offer, and each
// app's endpoint listing (its wire format is in README.md).
//
//   tarvo_connectors::TarvoConnector tarvo("https://connect.example", api_key);
//   auto [response, raw] = tarvo.execute("github", "list_projects", 3, rt::Value::map({{"organization", "o"}}));
//   std::vector<std::string> apps = tarvo.get_available_modules();
//
// Every call blocks until the platform has answered: on a loop of its own on this thread, or, when
// a loop runs here, on a worker thread with a loop of its own while this thread waits. Code on a
// loop calls it through rt::to_thread. Each request is bounded by the time-out. The key travels only
// in the "Authorization: Bearer" header: no error text holds it, also when the platform echoes it,
// and the base URL is shown without user-info. One client may serve calls from several threads.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace tarvo_connectors {

// Attempts per endpoint call when the caller names none.
inline constexpr int DEFAULT_MAX_ATTEMPTS = 3;

struct TarvoConnectorOptions {
  // The longest one request may take, connection and answer together.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The platform answered with an error status; the message is its "error" text (else its body), by
// an excerpt of at most 500 characters.
class APIError : public ornil::rt::Error {
 public:
  APIError(int status, std::string message);
  std::string_view type_name() const noexcept override { return "APIError"; }
  int status() const noexcept { return status_; }

 private:
  int status_;
};

class TarvoConnector {
 public:
  // ValueError for a base URL that is not an absolute http(s) URL and for an empty key. Sends
  // nothing. Trailing "/" of the URL are dropped.
  TarvoConnector(std::string api_base_url, std::string api_key, TarvoConnectorOptions options = {});

  // Calls the endpoint with the input (a mapping) as its JSON body: the parsed answer and its raw
  // text. Up to max_attempts attempts, one after another, while the platform answers 5xx, refuses
  // the connection or times out; a 4xx answer is final (APIError). After the last attempt its error
  // is raised. ValueError for an answer that is not JSON, and for app or endpoint names that cannot
  // be one path segment ("", ".", "..").
  std::pair<ornil::rt::Value, std::string> execute(const std::string& action, const std::string& endpoint,
                                                   int max_attempts, const ornil::rt::Value& input_);
  // The names of the apps the platform offers, in its order (one attempt).
  std::vector<std::string> get_available_modules();
  // The app's endpoints as the platform describes them: maps with "name", "description" and
  // "input_schema" (one attempt).
  ornil::rt::List list_endpoints(const std::string& app);

  // The base URL, fit for logs.
  std::string base_url_for_logs() const;

 private:
  ornil::rt::Value send(const std::string& method, const std::string& target, const ornil::rt::Value* body,
                        std::string* raw);
  std::string without_key(std::string text) const;

  std::string api_base_url_;
  std::string api_key_;
  TarvoConnectorOptions options_;
};

}  // namespace tarvo_connectors
