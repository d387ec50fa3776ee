/*
 * Computes AWS Signature Version 4 signatures and puts them either in a request's headers or in
 * the query of a presigned GET. Both ways format the time once, join the method, path, query and
 * headers into one canonical text, and hand it to signature(), which hashes it and signs the
 * result with a key derived from the secret. That single timestamp also supplies the day in the
 * scope and in the key, so a call that crosses midnight stays consistent. The signature is added
 * last because it covers everything else that is signed.
 */
#include "runtime/http/sigv4.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "runtime/http/url.hpp"
#include "runtime/text/crypto.hpp"

namespace ornil::rt::sigv4 {

namespace {

constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";
constexpr std::string_view UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";

// gmtime_r fills the local struct, so threads do not share a buffer as they would with gmtime. The
// array has room for 31 characters and the terminator; the format used below yields 16, as in
// 20250102T030405Z. A longer format needs a larger array.
std::string utc(std::chrono::system_clock::time_point now, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
  // non-ASCII byte can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  // Text that is empty or all spaces ends here; substr would throw out_of_range if given npos as
  // its start.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The query in canonical form: encoded items sorted by name, then value.
std::string canonical_query(const QueryItems& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [name, value] : query)
    encoded.emplace_back(percent_encode(name, false), percent_encode(value, false));
  // Sorting comes after encoding because the order must be that of the encoded bytes. Raw, "a1"
  // sorts before "a:", but encoded "a%3A" sorts before "a1".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string scope_of(std::string_view date, const Credentials& credentials) {
  return std::string(date) + "/" + credentials.region + "/" + credentials.service + "/aws4_request";
}

// The path as signed: S3's as it is sent, every other service's encoded once more.
std::string canonical_path(std::string_view encoded_path, const Credentials& credentials) {
  if (credentials.service == "s3") return std::string(encoded_path);
  return percent_encode(encoded_path, true);
}

std::string signature(std::string_view canonical_request, std::string_view amz_date, std::string_view scope,
                      const Credentials& credentials) {
  const std::string string_to_sign = std::string(ALGORITHM) + "\n" + std::string(amz_date) + "\n" +
                                     std::string(scope) + "\n" + crypto::sha256_hex(canonical_request);
  const std::string date(amz_date.substr(0, 8));
  // Each digest becomes the key of the next HMAC, in the same order as the parts of the scope:
  // day, region, service, terminator. Only the final signature is in hex.
  std::string key = crypto::hmac_sha256("AWS4" + credentials.secret_key, date).data();
  key = crypto::hmac_sha256(key, credentials.region).data();
  key = crypto::hmac_sha256(key, credentials.service).data();
  key = crypto::hmac_sha256(key, "aws4_request").data();
  return crypto::hmac_sha256_hex(key, string_to_sign);
}

}  // namespace

std::string query_string(const QueryItems& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out += '&';
    out += percent_encode(name, false) + "=" + percent_encode(value, false);
  }
  return out;
}

void sign_request(Headers& headers, std::string_view method, std::string_view host,
                  std::string_view encoded_path, const QueryItems& query, std::string_view body,
                  const Credentials& credentials, std::chrono::system_clock::time_point now) {
  const std::string amz_date = utc(now, "%Y%m%dT%H%M%SZ");
  // These fields must be set before the loop below, which signs what it finds in `headers`. An
  // x-amz-* field added after this function returns is not covered by the signature.
  headers.set("Host", host);
  headers.set("x-amz-date", amz_date);
  const std::string payload_hash = crypto::sha256_hex(body);  // once: a body may be large
  headers.set("x-amz-content-sha256", payload_hash);
  if (!credentials.session_token.empty()) headers.set("x-amz-security-token", credentials.session_token);

  std::vector<std::pair<std::string, std::string>> signed_fields;
  for (const auto& [name, value] : headers) {
    const std::string key = lower(name);
    if (key == "host" || key.starts_with("x-amz-")) signed_fields.emplace_back(key, trimmed(value));
  }
  // The values and the name list are both built from this one sorted list, so their orders agree.
  // The names come out like host;x-amz-content-sha256;x-amz-date.
  std::sort(signed_fields.begin(), signed_fields.end());
  std::string canonical_headers, signed_headers;
  for (const auto& [name, value] : signed_fields) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  // canonical_headers already ends in a line feed, so the one added after it makes the blank line
  // that the format requires between the headers and their names.
  const std::string canonical_request =
      std::string(method) + "\n" + canonical_path(encoded_path, credentials) + "\n" + canonical_query(query) +
      "\n" + canonical_headers + "\n" + signed_headers + "\n" + payload_hash;
  const std::string scope = scope_of(amz_date.substr(0, 8), credentials);
  headers.set("Authorization", std::string(ALGORITHM) + " Credential=" + credentials.access_key + "/" +
                                   scope + ", SignedHeaders=" + signed_headers + ", Signature=" +
                                   signature(canonical_request, amz_date, scope, credentials));
}

std::string presigned_query(std::string_view host, std::string_view encoded_path, QueryItems query,
                            std::int64_t expires_seconds, const Credentials& credentials,
                            std::chrono::system_clock::time_point now) {
  const std::string amz_date = utc(now, "%Y%m%dT%H%M%SZ");
  const std::string scope = scope_of(amz_date.substr(0, 8), credentials);
  // The signing parameters join the query before it is made canonical, so altering the expiry or
  // the token afterwards breaks the signature. Their order here does not matter to it, since
  // canonical_query sorts.
  query.emplace_back("X-Amz-Algorithm", std::string(ALGORITHM));
  query.emplace_back("X-Amz-Credential", credentials.access_key + "/" + scope);
  query.emplace_back("X-Amz-Date", amz_date);
  if (!credentials.session_token.empty())
    query.emplace_back("X-Amz-Security-Token", credentials.session_token);
  query.emplace_back("X-Amz-Expires", std::to_string(expires_seconds));
  query.emplace_back("X-Amz-SignedHeaders", "host");
  // Host is the only signed header, and its text goes in unchanged, so the client must send the
  // same one. The fixed payload word stands where sign_request puts the body's hash.
  const std::string canonical_request = "GET\n" + canonical_path(encoded_path, credentials) + "\n" +
                                        canonical_query(query) + "\nhost:" + std::string(host) +
                                        "\n\nhost\n" + std::string(UNSIGNED_PAYLOAD);
  query.emplace_back("X-Amz-Signature", signature(canonical_request, amz_date, scope, credentials));
  return query_string(query);
}

}  // namespace ornil::rt::sigv4
