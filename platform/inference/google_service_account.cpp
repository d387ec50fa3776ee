/*
 * Turns a service account's key into bearer tokens and keeps the current one until it is due for
 * renewal. The key file is checked as it is loaded; after that each renewal signs a fresh
 * assertion, posts it to the account's token endpoint and stores the token from the reply with its
 * renewal time. Callers go through token(), which returns the stored token, waits for a renewal
 * already running on its own loop, or leads one itself. The tokens and the renewal slot are shared
 * under one mutex, which is released before each co_await.
 */
#include "platform/inference/google_service_account.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/provider_http.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;

namespace {

constexpr double TOKEN_LIFETIME = 3600;  // what the assertion asks for, the most the grant allows
constexpr double RENEW_BEFORE = 60;      // a token is renewed this long before it expires (at most
                                         // half its life, for short-lived ones)

std::string base64url(std::string_view bytes) {
  // The parts of a JWT carry no base64 padding: one byte encodes to four characters ending in
  // "==", and two remain.
  std::string text = rt::base64::urlsafe_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

}  // namespace

ServiceAccount ServiceAccount::from_file(const std::string& path) {
  auto fault = [&](const std::string& why) {
    return rt::ValueError("service account file '" + path + "': " + why);
  };
  std::ifstream file(path, std::ios::binary);
  if (!file) throw fault("cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  rt::Value document;
  try {
    document = rt::parse_json(text.str(), rt::JsonParseOptions::wire());
  } catch (const rt::ValueError&) {
    throw fault("is not JSON");  // the parser's message would quote the file
  }
  if (!document.is_map()) throw fault("is not a JSON object");
  // A missing key and a JSON null count the same: an error if the field is required, else an empty
  // string. An optional field may be "" but not a number or an object.
  auto text_field = [&](const char* key, bool required) -> std::string {
    const rt::Value value = document.get(key);
    if (value.is_null()) {
      if (required) throw fault("'" + std::string(key) + "' is missing");
      return {};
    }
    if (!value.is_text() || (required && value.as_text().empty()))
      throw fault("'" + std::string(key) + "' must be a non-empty text");
    return value.as_text();
  };
  ServiceAccount account;
  account.client_email = text_field("client_email", true);
  account.private_key = text_field("private_key", true);
  account.private_key_id = text_field("private_key_id", false);
  account.project_id = text_field("project_id", true);
  account.token_uri = text_field("token_uri", false);
  if (account.token_uri.empty()) account.token_uri = std::string(DEFAULT_TOKEN_URI);
  try {
    // Called for its exception alone, so that a bad URL is reported while loading and not at the
    // first token request.
    rt::parse_http_url(account.token_uri);
  } catch (const rt::ValueError&) {
    throw fault("'token_uri' is not an http(s) URL");
  }
  try {
    // A trial signature whose result is dropped: a key that cannot sign fails here, with the file
    // named, instead of in assertion().
    rt::crypto::rsa_sha256_sign(account.private_key, "check");
  } catch (const rt::ValueError&) {
    throw fault("'private_key' is not an RSA private key OpenSSL can read");
  }
  return account;
}

// A renewal in flight: its loop, and what it came to, for the callers of that loop that wait.
struct ServiceAccountTokens::Fetch {
  explicit Fetch(std::uint64_t loop) : loop(loop) {}
  const std::uint64_t loop;
  rt::Event done;
  std::optional<std::string> token;
  std::exception_ptr error;  // none with no token: abandoned (its caller was cancelled)
};

ServiceAccountTokens::ServiceAccountTokens(ServiceAccount account, rt::HttpClientOptions options)
    : account_(std::move(account)), options_(std::move(options)) {}

std::string ServiceAccountTokens::assertion() const {
  // Whole seconds, rounded down: at 1000.9 the assertion is issued at 1000 and expires at 4600.
  const auto now = static_cast<std::int64_t>(std::floor(rt::clock::time()));
  rt::Map header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!account_.private_key_id.empty()) header.set("kid", account_.private_key_id);
  rt::Map claims{{"iss", account_.client_email},
                 {"scope", std::string(CLOUD_PLATFORM_SCOPE)},
                 {"aud", account_.token_uri},
                 {"iat", now},
                 {"exp", now + static_cast<std::int64_t>(TOKEN_LIFETIME)}};
  // The signature covers these exact bytes, dot included, so the same string is both signed and
  // sent.
  const std::string signing_input = base64url(wire::to_json(rt::Value(std::move(header)))) + "." +
                                    base64url(wire::to_json(rt::Value(std::move(claims))));
  return signing_input + "." +
         base64url(rt::crypto::rsa_sha256_sign(account_.private_key, signing_input).data());
}

// Makes one token request. The members are written only after the whole reply has been checked, so
// a failure leaves the stored tokens as they were.
rt::Awaitable<std::string> ServiceAccountTokens::fetch() {
  const std::string signed_assertion = assertion();
  std::string body = "grant_type=" + rt::percent_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                     "&assertion=" + rt::percent_encode(signed_assertion);
  rt::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  rt::HttpRequest request("POST", account_.token_uri, std::move(headers), std::move(body));
  rt::HttpClient client(options_);
  rt::HttpResponse response = co_await client.request(std::move(request));
  // An endpoint may quote what it was sent: the assertion never goes further.
  const std::string answer = redact_secret(response.body, signed_assertion);
  raise_for_error_status(response.status, response.reason, response.headers, answer, account_.token_uri);
  rt::Value reply;
  try {
    reply = wire::parse_object(answer);
  } catch (const rt::ValueError& error) {
    throw rt::ValueError("the token endpoint's answer is " + std::string(error.what()));
  }
  const rt::Value access_token = reply.get("access_token");
  if (!access_token.is_text() || access_token.as_text().empty())
    throw rt::ValueError("the token endpoint answered without an access token");
  const rt::Value expires_in = reply.get("expires_in");
  // A reply whose expires_in is absent or not a number, such as the text "3600", is taken to grant
  // the lifetime asked for.
  const double lifetime = expires_in.is_int()      ? static_cast<double>(expires_in.as_int())
                          : expires_in.is_double() ? expires_in.as_double()
                                                   : TOKEN_LIFETIME;
  {
    std::lock_guard lock(mutex_);
    // Must come before token_ is overwritten: redact still has to mask the previous token in texts
    // from calls that began with it.
    if (!token_.empty()) last_token_ = token_;
    token_ = access_token.as_text();
    // With a lifetime of 3600 the margin is 60, so renewal is due after 3540 s; with a lifetime of
    // 40 it is 20, so after 20 s.
    renew_at_ = rt::clock::time() + lifetime - std::min(RENEW_BEFORE, lifetime / 2);
  }
  // Returns this reply's own token: with the lock released, a renewal on another loop may already
  // have replaced token_.
  co_return access_token.as_text();
}

rt::Awaitable<std::string> ServiceAccountTokens::token() {
  for (;;) {
    std::shared_ptr<Fetch> renewal;
    bool leading = false;
    std::optional<std::string> kept;
    {
      // The choice between keeping, waiting and leading is made in one locked step, so two callers
      // on one loop cannot both find the slot empty and lead.
      std::lock_guard lock(mutex_);
      if (!token_.empty() && rt::clock::time() < renew_at_) {
        kept = token_;
      } else if (fetch_ && fetch_->loop == rt::current_loop_id()) {
        renewal = fetch_;
      } else {
        // A renewal on another loop is not waited for; this caller starts its own and takes over
        // the slot.
        renewal = fetch_ = std::make_shared<Fetch>(rt::current_loop_id());
        leading = true;
      }
    }
    if (kept) co_return *kept;
    if (!leading) {
      co_await renewal->done.wait();
      if (renewal->token) co_return *renewal->token;
      if (renewal->error) std::rethrow_exception(renewal->error);
      continue;  // its caller was cancelled: this one renews
    }
    // Whatever way this leaves, the waiters are told and the slot is free again.
    struct Release {
      ServiceAccountTokens* self;
      std::shared_ptr<Fetch> renewal;
      ~Release() {
        {
          std::lock_guard lock(self->mutex_);
          // Another loop may have taken the slot meanwhile; its renewal must stay there for its
          // own callers to find.
          if (self->fetch_ == renewal) self->fetch_.reset();
        }
        // Set after the slot is cleared: a waiter that has to retry would otherwise find this
        // finished renewal again and go round without end.
        renewal->done.set();
      }
    } release{this, renewal};
    try {
      renewal->token = co_await fetch();
    } catch (...) {
      // The waiters get the failure through this field, while the leading caller gets it from the
      // rethrow.
      renewal->error = rt::current_ordinary_error();  // a cancellation passes on, the waiters retry
      throw;
    }
    co_return *renewal->token;
  }
}

std::string ServiceAccountTokens::redact(std::string text) const {
  // A renewal on another loop may be rewriting both strings while they are read here.
  std::lock_guard lock(mutex_);
  return redact_secret(redact_secret(std::move(text), token_), last_token_);
}

}  // namespace ornil_inference
