// AWS Signature Version 4: the Authorization header of a request, and the query of a presigned
// URL, for any service (S3, Bedrock, ...). Paths and query items are encoded here once, never
// normalised (a key holding "../" stays that key).
//
//   sigv4::Credentials key{access_key, secret_key, session_token, "us-east-1", "bedrock"};
//   sigv4::sign_request(headers, "POST", host, "/model/m%3A0/converse", {}, body, key, clock::now());
//
// S3 signs the path as it is sent; every other service signs it encoded once more, as the
// protocol asks ("%3A" is signed as "%253A").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/http/types.hpp"

namespace ornil::rt::sigv4 {

struct Credentials {
  std::string access_key;
  std::string secret_key;
  std::string session_token;  // temporary credentials' token; empty: none
  std::string region;
  std::string service = "s3";
};

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// The query string of `items`, each name and value encoded, in the order given.
std::string query_string(const QueryItems& items);

// Signs a request to `host` (as the Host header carries it) for the path `encoded_path` and the
// query `query` (paths and items encoded with rt::percent_encode, url.hpp): sets Host, x-amz-date, x-amz-content-sha256 (of `body`), x-amz-security-token
// (with a session token) and Authorization, signing Host and every x-amz-* header.
void sign_request(Headers& headers, std::string_view method, std::string_view host,
                  std::string_view encoded_path, const QueryItems& query, std::string_view body,
                  const Credentials& credentials, std::chrono::system_clock::time_point now);

// The query of a presigned GET of `encoded_path` valid for `expires_seconds`, `query` (response
// header overrides) included, the signature last.
std::string presigned_query(std::string_view host, std::string_view encoded_path, QueryItems query,
                            std::int64_t expires_seconds, const Credentials& credentials,
                            std::chrono::system_clock::time_point now);

}  // namespace ornil::rt::sigv4
