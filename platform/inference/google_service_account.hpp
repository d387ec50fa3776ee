// Access tokens of a Google service account, for Vertex AI: the OAuth 2.0 JWT-bearer grant (RFC
// 7523) signed RS256 with the account's private key, scope cloud-platform.
//
//   auto account = ServiceAccount::from_file("/secrets/sa.json");   // ValueError naming the field
//   ServiceAccountTokens tokens(account, client_options);
//   std::string bearer = co_await tokens.token();
//
// A token is kept until a minute before it expires (half its life when that is shorter); a renewal is one request for all the callers
// of one loop that need it meanwhile. The private key, the signed assertion and the tokens never
// appear in an error or a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/async/awaitable.hpp"
#include "runtime/http/client.hpp"

namespace ornil_inference {

inline constexpr std::string_view CLOUD_PLATFORM_SCOPE = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view DEFAULT_TOKEN_URI = "https://oauth2.googleapis.com/token";

struct ServiceAccount {
  std::string client_email;
  std::string private_key;  // PEM
  std::string private_key_id;
  std::string token_uri;  // the file's, else DEFAULT_TOKEN_URI
  std::string project_id;

  // Reads and checks a service-account key file: JSON with "client_email", "private_key" (an RSA
  // key OpenSSL can read), "project_id", and "token_uri" (an http(s) URL) when given. ValueError
  // "service account file '<path>': ..." naming what is wrong (the field, never its value).
  static ServiceAccount from_file(const std::string& path);
};

class ServiceAccountTokens {
 public:
  ServiceAccountTokens(ServiceAccount account, ornil::rt::HttpClientOptions options);

  // A valid access token. rt::HttpStatusError (naming the token endpoint, with its answer) when
  // the endpoint refuses, ConnectionError when it cannot be reached, ValueError for an answer
  // without a token.
  ornil::rt::Awaitable<std::string> token();

  // The text with the tokens issued so far and the key removed.
  std::string redact(std::string text) const;

  const ServiceAccount& account() const noexcept { return account_; }

  // The signed assertion of a token request made now (exposed for tests).
  std::string assertion() const;

 private:
  struct Fetch;
  ornil::rt::Awaitable<std::string> fetch();

  const ServiceAccount account_;
  const ornil::rt::HttpClientOptions options_;
  mutable std::mutex mutex_;
  std::string token_;
  double renew_at_ = 0;           // seconds since the epoch (the runtime's clock)
  std::shared_ptr<Fetch> fetch_;  // the renewal in flight, and the loop it runs on
  std::string last_token_;        // for redact, once token_ was renewed
};

}  // namespace ornil_inference
