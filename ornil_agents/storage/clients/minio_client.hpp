// The S3-compatible object storage client: one bucket of a store such as MinIO, reached by
// path-style requests signed with Signature V4 (region "us-east-1").
//
//   MinioObjectStorage store(MinioConfig::from_env());   // makes sure of the bucket at once
//   store.upload("reports/1", rt::Bytes(body), std::nullopt, "text/csv");
//   rt::Bytes back = store.get("reports/1");
//
// Every operation blocks its caller until the store answers: the client owns an I/O thread with a
// loop of its own and one keep-alive HTTP client, and each call hands its request there and waits,
// so it may be called from any thread, an event loop's included. The store's answers become the
// host's error kinds: KeyError for a missing object on reading, PermissionError for a refused bucket
// creation, ConnectionError for any other failure of the store or the network (time-outs included,
// an object past the HTTP client's 64 MiB bound on a body, and any other answer past
// MinioLimits::max_answer_size), ValueError for incomplete
// configuration or bad input. An object key goes into the path as it is, encoded once; one that is
// empty (the bucket's own path) or holds a "." or ".." segment, which a store or proxy resolving
// the path would turn into another resource, is a ValueError before anything is sent. The secret key
// appears in no error text, log line or printed form.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ornil_agents/storage/base.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"

namespace ornil_agents::storage::clients {

inline constexpr std::string_view S3_ERR_NO_SUCH_KEY = "NoSuchKey";
inline constexpr std::string_view S3_ERR_NO_SUCH_BUCKET = "NoSuchBucket";
inline constexpr std::string_view S3_ERR_ACCESS_DENIED = "AccessDenied";

// The longest object key S3 allows, in bytes: a listing entry holding a longer one is no store's
// answer.
inline constexpr std::size_t S3_MAX_KEY_SIZE = 1024;

// The most keys one list_objects call returns unless told otherwise, and the most continuation
// tokens it follows: a hundred of a store's full pages (1,000 keys each), some 10 MB of keys of a
// common length and 100 MB at most at S3's longest (S3_MAX_KEY_SIZE), which bounds what a listing
// keeps in bytes. That is more than a caller of a call handing back every key at once can use, and
// far below what a store that never ends its listing would grow the process to.
inline constexpr std::size_t MAX_LISTED_KEYS = 100'000;

// The most an answer other than an object's content (a listing page, an error) may hold by
// default: a page holds at most 1,000 entries, each a key of at most S3_MAX_KEY_SIZE bytes and a
// few short fields, some 7 MB with every character of its keys escaped.
inline constexpr std::size_t MAX_ANSWER_SIZE = 16 * 1024 * 1024;

// Connection settings of one bucket.
struct MinioConfig {
  std::string endpoint;  // "host" or "host:port"; no scheme, path or user-info
  std::string access_key;
  std::string secret_key;  // signs requests and goes nowhere else
  std::string bucket;
  bool secure = true;  // HTTPS

  // From OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD and OBJECT_STORAGE_BUCKET
  // (each required and non-empty, else ValueError "MinIO configuration incomplete. Required
  // environment variables: OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD,
  // OBJECT_STORAGE_BUCKET") and OBJECT_STORAGE_SECURE (unset: true; else true exactly for "true",
  // "1", "yes" or "on" in any case, not trimmed).
  static MinioConfig from_env();

  // The record with the secret key masked.
  std::string repr() const;

  bool operator==(const MinioConfig&) const = default;
};

// An error answer of the store: its S3 error code ("NoSuchKey") and message. The text is valid
// UTF-8 whatever the store's XML held (U+FFFD for bytes that are no UTF-8).
class S3Error : public ornil::rt::Error {
 public:
  S3Error(std::string code, std::string message, int status, std::string resource = {},
          std::string request_id = {});
  std::string_view type_name() const noexcept override { return "S3Error"; }
  const std::string& code() const noexcept { return code_; }
  int status() const noexcept { return status_; }

 private:
  std::string code_;
  int status_;
};

// How long one exchange with the store may take, connecting included.
struct MinioTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds request{std::chrono::seconds(60)};
};

// How much of the store's answers the client reads.
struct MinioLimits {
  // Any answer but an object's content, which the HTTP client bounds (64 MiB). Past it, the
  // operation's network error, naming the limit.
  std::size_t max_answer_size = MAX_ANSWER_SIZE;
};

class MinioObjectStorage : public BaseObjectStorageClient {
 public:
  // With no `config`, MinioConfig::from_env(). ValueError for an endpoint with a scheme, a path or
  // user-info. With `ensure_bucket` the bucket is looked up (and created when missing) at once;
  // otherwise nothing is sent until the first operation, and the first upload looks it up.
  explicit MinioObjectStorage(std::optional<MinioConfig> config = std::nullopt, bool ensure_bucket = true,
                              MinioTimeouts timeouts = {}, MinioLimits limits = {});
  ~MinioObjectStorage() override;
  MinioObjectStorage(const MinioObjectStorage&) = delete;
  MinioObjectStorage& operator=(const MinioObjectStorage&) = delete;

  const MinioConfig config;
  const std::string bucket;

  // False for a missing object or bucket.
  bool object_exists(const std::string& object_key) override;
  // Returns `object_key`. ValueError "File stream is empty." for no content, "Invalid file stream:
  // <error>" for a stream that cannot be measured; `filename` is not used.
  std::string upload(const std::string& object_key, FileStream file_stream,
                     std::optional<std::string> filename = std::nullopt,
                     std::optional<std::string> content_type = std::nullopt,
                     std::optional<ObjectMetadata> metadata = std::nullopt) override;
  // KeyError "Object with key '<key>' not found" for a missing object.
  ornil::rt::Bytes get(const std::string& object_key) override;
  // A missing object is no error.
  void delete_(const std::string& object_key) override;
  // Every key under `prefix`, in the store's order, following the listing's continuation tokens.
  // A store that sends a token again (any it sent before in this listing) would be followed for
  // ever, and a listing past `max_keys` keys, or past `max_keys` continuation tokens (a store may
  // send pages without keys), would grow without end: each is a ConnectionError "Failed to list
  // objects in bucket '<bucket>': ..." at once, the latter two naming max_keys. So is a page that
  // holds a key longer than S3_MAX_KEY_SIZE, a malformed answer; a page past
  // MinioLimits::max_answer_size is the listing's network error.
  std::vector<std::string> list_objects(const std::string& prefix = "",
                                        std::size_t max_keys = MAX_LISTED_KEYS);
  // A presigned GET valid for `expires` hours (1 to 168; ValueError "Expiration time must be
  // positive" for 0 or less), `response_headers` as the store's response overrides.
  std::string generate_presigned_url(const std::string& object_key, std::int64_t expires = 24,
                                     std::optional<ObjectMetadata> response_headers = std::nullopt) override;

  // Looks the bucket up once (and creates it when missing); a lookup or creation that failed is
  // tried again next time.
  void _ensure_bucket_exists();
  // The body to send: the bytes (moved out of `file_stream`), or the stream's content from its
  // position to its end.
  std::pair<std::string, std::uint64_t> _prepare_file_stream(FileStream& file_stream) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::optional<bool> _bucket_exists;
};

}  // namespace ornil_agents::storage::clients
