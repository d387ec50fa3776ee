// Google's OAuth 2.0 token endpoint for service accounts, on loopback: POST /token with the
// JWT-bearer grant (grant_type urn:ietf:params:oauth:grant-type:jwt-bearer, assertion=<JWT>).
//
//   ServerThread<FakeGoogleTokenServer> tokens;
//   RsaKeyPair key = generate_rsa_key_pair();
//   tokens->accept_account("bot@project.iam.gserviceaccount.com", key.public_pem);
//   ... a service-account file with key.private_pem and "token_uri": tokens->token_uri() ...
//
// The assertion is checked as the real endpoint checks it: an RS256 signature by the key of an
// accepted account (the public half given to the fake), "iss" that account's e-mail, "aud" this
// endpoint's URL, a "scope" naming cloud-platform, "iat" not in the future and "exp" after now and
// at most an hour after "iat" (times from the runtime's clock, which a test may move). A good
// request gets {"access_token", "expires_in", "token_type": "Bearer"}; a bad one a 400
// {"error": "invalid_grant", "error_description"} (an unknown issuer: 401 "invalid_client"), as
// Google answers. refuse_next scripts a refusal; every request is recorded; the tokens issued can
// be checked with issued(), from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

struct RsaKeyPair {
  std::string private_pem;  // PKCS#8
  std::string public_pem;
};
// A fresh 2048-bit RSA key pair, for tests only: no key of the project is ever written down.
RsaKeyPair generate_rsa_key_pair();

class FakeGoogleTokenServer {
 public:
  explicit FakeGoogleTokenServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  std::uint16_t start() { return server_.start(); }
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }
  std::string base_url() const { return rt::http_origin(host_, server_.port()); }
  std::string token_uri() const { return base_url() + "/token"; }

  void accept_account(std::string client_email, std::string public_key_pem);
  // The lifetime of the tokens issued from now on (3599 s unless set).
  void set_expires_in(std::int64_t seconds);
  // Answers the next request with this status and {"error", "error_description"}; "{assertion}" in
  // the description stands for the assertion the request carried (an endpoint that quotes it).
  void refuse_next(int status, std::string error, std::string description);

  bool issued(const std::string& token) const;
  std::vector<RecordedRequest> requests() const { return log_.requests(); }

 private:
  boost::asio::awaitable<rt::HttpResponse> token(const rt::HttpServerRequest& request);
  // Empty when the assertion holds, else what the real endpoint says of it.
  std::string check_assertion(const std::string& assertion, int& status, std::string& error) const;

  std::string host_;
  rt::HttpServer server_;
  RequestLog log_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> accounts_;  // e-mail, public key
  std::int64_t expires_in_ = 3599;
  std::optional<std::tuple<int, std::string, std::string>> refusal_;
  std::set<std::string> issued_;
  std::uint64_t counter_ = 0;
};

}  // namespace ornil::fakes
