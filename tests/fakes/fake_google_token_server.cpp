/*
 * Answers a service account's signed JWT with an opaque bearer token, as an OAuth token endpoint
 * on loopback. A POST to /token is logged, then met by a scripted refusal if one is waiting, by a
 * grant type error, by the fault check_assertion finds, or by a fresh token that issued() will
 * recognise. Accounts, refusal, lifetime and issued tokens sit behind one mutex, so a test thread
 * can change them while the server runs. An account has to be accepted before its assertions can
 * pass.
 */
#include "tests/fakes/fake_google_token_server.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <boost/url/parse_query.hpp>

#include "runtime/text/base64.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

// The memory BIO owns the bytes that BIO_get_mem_data points at, so they are copied into the
// string before BIO_free. A failed write gives an empty string. The private half is written
// unencrypted, as no cipher is passed.
std::string pem_of(EVP_PKEY* key, bool private_half) {
  BIO* bio = BIO_new(BIO_s_mem());
  const int written = private_half ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                                   : PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem = written == 1 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  BIO_free(bio);
  return pem;
}

// Base64url without padding, as JWTs write it; none for text that is not.
std::optional<std::string> base64url_decode(std::string text) {
  while (text.size() % 4 != 0) text += '=';
  // The padding that JWT segments leave out is back by now: 43 characters have gained one '=' to
  // make 44.
  try {
    return rt::base64::urlsafe_decode(text).data();
  } catch (const rt::ValueError&) {
    return std::nullopt;
  }
}

// An unreadable PEM counts as an invalid signature rather than an error. EVP_DigestVerify returns
// 0 for a mismatch and may return a negative value for other failures, hence the comparison with 1
// instead of a truth test.
bool rs256_valid(const std::string& public_pem, std::string_view signed_part, const std::string& signature) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool valid =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  // A failed verification leaves entries in this thread's OpenSSL error queue, where a later TLS
  // call could take them for its own.
  ERR_clear_error();
  return valid;
}

rt::HttpResponse json_answer(int status, const rt::Value& body) {
  return rt::HttpResponse{status, "", {{"Content-Type", "application/json; charset=utf-8"}}, wire_json(body)};
}

}  // namespace

RsaKeyPair generate_rsa_key_pair() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw rt::RuntimeError("could not generate an RSA key");
  // Both halves are copied out as text before the key is freed, so the caller has no OpenSSL
  // object to release.
  RsaKeyPair pair{pem_of(key, true), pem_of(key, false)};
  EVP_PKEY_free(key);
  return pair;
}

FakeGoogleTokenServer::FakeGoogleTokenServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {
  server_.route("POST", "/token", [this](const rt::HttpServerRequest& r) { return token(r); });
}

// Entries are appended, not replaced. When an e-mail is registered twice, the later key wins,
// because the lookup in check_assertion keeps the last match.
void FakeGoogleTokenServer::accept_account(std::string client_email, std::string public_key_pem) {
  std::lock_guard lock(mutex_);
  accounts_.emplace_back(std::move(client_email), std::move(public_key_pem));
}

void FakeGoogleTokenServer::set_expires_in(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

// There is room for one refusal: a second call before the next request replaces the first.
void FakeGoogleTokenServer::refuse_next(int status, std::string error, std::string description) {
  std::lock_guard lock(mutex_);
  refusal_.emplace(status, std::move(error), std::move(description));
}

bool FakeGoogleTokenServer::issued(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return issued_.count(token) > 0;
}

// Returns the first fault found. The status and error are preset to the common refusal and changed
// only for an unknown issuer; on success they keep those values and token() ignores them. Takes
// the mutex itself, so the caller must not hold it.
std::string FakeGoogleTokenServer::check_assertion(const std::string& assertion, int& status,
                                                   std::string& error) const {
  status = 400;
  error = "invalid_grant";
  const std::size_t first = assertion.find('.');
  // Without a first dot the npos is passed on, since npos + 1 would wrap to 0 and search from the
  // start. For "aa.bb.cc" the dots are at 2 and 5, and the claims are the 2 characters from 3.
  const std::size_t second = first == std::string::npos ? first : assertion.find('.', first + 1);
  if (second == std::string::npos)
    return "Invalid JWT: Token must be a short-lived token and in a reasonable timeframe.";
  std::optional<std::string> header = base64url_decode(assertion.substr(0, first));
  std::optional<std::string> claims_text = base64url_decode(assertion.substr(first + 1, second - first - 1));
  std::optional<std::string> signature = base64url_decode(assertion.substr(second + 1));
  if (!header || !claims_text || !signature) return "Invalid JWT Signature.";
  rt::Value head, claims;
  try {
    head = rt::parse_json(*header);
    claims = rt::parse_json(*claims_text);
  } catch (const rt::ValueError&) {
    return "Invalid JWT: the header or claims are not JSON.";
  }
  if (head.get("alg") != rt::Value("RS256")) return "Invalid JWT: the algorithm must be RS256.";
  const std::string issuer = claims.get("iss").is_text() ? claims.get("iss").as_text() : "";
  std::string public_key;
  {
    // The key is copied out so that the lock is not held during the RSA verification.
    std::lock_guard lock(mutex_);
    for (const auto& [email, key] : accounts_)
      if (email == issuer) public_key = key;
  }
  if (public_key.empty()) {
    status = 401;
    error = "invalid_client";
    return "The OAuth client was not found.";
  }
  // The signature covers the encoded header, dot and claims exactly as received, so the slice
  // comes from the assertion itself and not from the decoded text.
  if (!rs256_valid(public_key, std::string_view(assertion).substr(0, second), *signature))
    return "Invalid JWT Signature.";
  if (claims.get("aud") != rt::Value(token_uri())) return "Invalid JWT: the audience is not this endpoint.";
  const rt::Value scope = claims.get("scope");
  if (!scope.is_text() ||
      scope.as_text().find("https://www.googleapis.com/auth/cloud-platform") == std::string::npos)
    return "Invalid JWT: the scope must name cloud-platform.";
  const rt::Value iat = claims.get("iat");
  const rt::Value exp = claims.get("exp");
  const double now = rt::clock::time();
  // The type checks come first so that as_int() is reached only for integers. "iat" may run 5 s
  // ahead of the clock, while "exp" has no such allowance. With now at 1000, iat 1005 and exp 4605
  // pass; iat 1006, exp 1000 or a span of 3601 fails.
  if (!iat.is_int() || !exp.is_int() || static_cast<double>(iat.as_int()) > now + 5 ||
      static_cast<double>(exp.as_int()) <= now || exp.as_int() - iat.as_int() > 3600)
    return "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check "
           "your iat and exp values in the JWT claim.";
  return {};
}

asio::awaitable<rt::HttpResponse> FakeGoogleTokenServer::token(const rt::HttpServerRequest& request) {
  log_.record(request);
  std::optional<std::tuple<int, std::string, std::string>> refusal;
  {
    std::lock_guard lock(mutex_);
    // Taking the refusal out under the lock makes it serve exactly one request, whatever that
    // request holds. It is applied only after the body is parsed, because its description may
    // quote the assertion.
    refusal = std::exchange(refusal_, std::nullopt);
  }
  std::string grant_type, assertion;
  // A body that does not parse leaves both fields empty and ends as an unsupported grant type. Of
  // repeated parameters the last one counts.
  if (auto params = boost::urls::parse_query(request.body)) {
    for (auto param : *params) {
      if (param.key.decode() == "grant_type") grant_type = param.value.decode();
      if (param.key.decode() == "assertion") assertion = param.value.decode();
    }
  }
  if (refusal) {
    auto& [status, error, description] = *refusal;
    // 11 is the length of "{assertion}"; only its first occurrence is replaced.
    if (const std::size_t at = description.find("{assertion}"); at != std::string::npos)
      description.replace(at, 11, assertion);
    co_return json_answer(status, rt::make_map({{"error", error}, {"error_description", description}}));
  }
  if (grant_type != "urn:ietf:params:oauth:grant-type:jwt-bearer")
    co_return json_answer(400, rt::make_map({{"error", "unsupported_grant_type"},
                                             {"error_description", "Invalid grant_type: " + grant_type}}));
  int status = 400;
  std::string error;
  if (std::string fault = check_assertion(assertion, status, error); !fault.empty())
    co_return json_answer(status, rt::make_map({{"error", error}, {"error_description", fault}}));
  std::string access_token;
  std::int64_t expires_in = 0;
  {
    // One lock covers the counter and the set, so concurrent requests get distinct tokens. Tokens
    // are not removed once their lifetime is over: issued() stays true for them.
    std::lock_guard lock(mutex_);
    access_token = "ya29.fake-" + std::to_string(++counter_) + "-" + rt::Uuid::random4().hex();
    issued_.insert(access_token);
    expires_in = expires_in_;
  }
  co_return json_answer(
      200,
      rt::make_map({{"access_token", access_token}, {"expires_in", expires_in}, {"token_type", "Bearer"}}));
}

}  // namespace ornil::fakes
