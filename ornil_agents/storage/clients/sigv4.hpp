// AWS Signature Version 4 for S3 requests: the Authorization header of a request, and the query of
// a presigned URL. Paths and query items are encoded here once, never normalised (a key holding
// "../" stays that key).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/http/types.hpp"

namespace ornil_agents::storage::clients::sigv4 {

struct Credentials {
  std::string access_key;
  std::string secret_key;
  std::string region;
};

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// RFC 3986 percent-encoding of everything but the unreserved characters (and "/" when kept).
std::string uri_encode(std::string_view text, bool keep_slash);

// The query string of `items`, each name and value encoded, in the order given.
std::string query_string(const QueryItems& items);

// Signs a request to `host` (as the Host header carries it) for the path `encoded_path` and the
// query `query`: sets Host, x-amz-date, x-amz-content-sha256 (of `body`) and Authorization,
// signing Host and every x-amz-* header.
void sign_request(ornil::rt::Headers& headers, std::string_view method, std::string_view host,
                  std::string_view encoded_path, const QueryItems& query, std::string_view body,
                  const Credentials& credentials, std::chrono::system_clock::time_point now);

// The query of a presigned GET of `encoded_path` valid for `expires_seconds`, `query` (response
// header overrides) included, the signature last.
std::string presigned_query(std::string_view host, std::string_view encoded_path, QueryItems query,
                            std::int64_t expires_seconds, const Credentials& credentials,
                            std::chrono::system_clock::time_point now);

}  // namespace ornil_agents::storage::clients::sigv4
