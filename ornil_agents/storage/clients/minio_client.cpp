/*
 * Stores, reads, removes, lists and presigns the objects of one bucket in an S3-compatible store
 * over HTTP. An operation that talks to the store builds its path with Impl::path and passes it to
 * Impl::send, which signs the request, runs it on the client's own I/O thread and blocks the
 * caller until the answer is there. An unexpected status becomes an S3Error through error_of,
 * which the operation or rethrow_mapped then translates into the runtime's error types. upload
 * first makes sure of the bucket, unless _bucket_exists records that this was done. Presigning is
 * computed locally and sends nothing.
 */
#include "ornil_agents/storage/clients/minio_client.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <pugixml.hpp>

#include "runtime/http/client.hpp"
#include "runtime/http/header_field.hpp"
#include "runtime/http/sigv4.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::storage::clients {

namespace rt = ornil::rt;
namespace asio = boost::asio;
namespace sigv4 = ornil::rt::sigv4;

namespace {

// Stores take no region from us: like the client library, every request is signed for this one.
constexpr std::string_view REGION = "us-east-1";
// Presigned URLs live at most seven days; stores refuse longer ones.
constexpr std::int64_t MAX_PRESIGN_HOURS = 168;

// nullopt means unset; a variable set to "" comes back as an empty string, and callers decide what
// that means.
std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Changes ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
// pass unchanged.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// The scheme is added later from the secure flag and the path from the bucket, so the endpoint may
// hold neither. "localhost:9000" passes, while "localhost:9000/" is refused for its slash.
std::string checked_endpoint(const std::string& endpoint) {
  if (endpoint.empty() || endpoint.find("://") != std::string::npos ||
      endpoint.find('/') != std::string::npos || endpoint.find('@') != std::string::npos ||
      endpoint.find('?') != std::string::npos || endpoint.find('#') != std::string::npos)
    throw rt::ValueError(
        "Object storage endpoint must be a host or host:port, without scheme, path or user-info: " +
        endpoint);
  return endpoint;
}

// An object key that names the object it says: not empty (that path is the bucket's own, which a GET
// lists and a DELETE removes), and without a "." or ".." segment, which a store or proxy resolving
// the path would turn into another object's, or another bucket's.
const std::string& checked_object_key(const std::string& object_key) {
  if (object_key.empty() || rt::has_dot_segment(object_key))
    throw rt::ValueError("Object key must not be empty or have a '.' or '..' segment: '" + object_key + "'");
  // Handing back the same reference lets the check stand inside the expression that encodes the
  // key.
  return object_key;
}

// What an answer's missing body leaves to the status (HEAD answers carry none).
std::string code_for_status(int status, bool object) {
  // A 404 alone does not tell what is missing, so the caller's object flag decides between key and
  // bucket. A status not listed keeps its number: 503 becomes "HTTP503".
  switch (status) {
    case 400: return "BadRequest";
    case 403: return std::string(S3_ERR_ACCESS_DENIED);
    case 404: return std::string(object ? S3_ERR_NO_SUCH_KEY : S3_ERR_NO_SUCH_BUCKET);
    case 405: return "MethodNotAllowed";
    case 409: return "ResourceConflict";
    default: return "HTTP" + std::to_string(status);
  }
}

// The store's fields are quoted by excerpts: an answer may hold a message of any length.
std::string s3_error_text(const std::string& code, const std::string& message, const std::string& resource,
                          const std::string& request_id) {
  return "S3 operation failed; code: " + rt::utf8::excerpt(code) +
         ", message: " + rt::utf8::excerpt(message) + ", resource: " + rt::utf8::excerpt(resource) +
         ", request_id: " + rt::utf8::excerpt(request_id);
}

// The parts of a response the operations need; send drops the response headers.
struct Answer {
  int status = 0;
  std::string body;
};

S3Error error_of(const Answer& answer, bool object) {
  // The store's own code wins when the body is XML with an Error element and a non-empty Code. An
  // empty body, unreadable XML or some other document falls through to a code derived from the
  // status.
  if (!answer.body.empty()) {
    pugi::xml_document document;
    if (document.load_buffer(answer.body.data(), answer.body.size())) {
      // pugixml returns an empty string, not null, for an absent child, so looking at the first
      // character is valid and the other fields may be missing.
      if (pugi::xml_node error = document.child("Error"); error && *error.child_value("Code"))
        return S3Error(error.child_value("Code"), error.child_value("Message"), answer.status,
                       error.child_value("Resource"), error.child_value("RequestId"));
    }
  }
  return S3Error(code_for_status(answer.status, object),
                 "the store answered " + std::to_string(answer.status), answer.status);
}

// Inside a catch: the store's refusals and the network's failures as ConnectionError with the
// operation's texts, the cause kept; anything else passes unchanged.
[[noreturn]] void rethrow_mapped(const std::string& refused, const std::string& network) {
  // The bare throw raises the exception being handled once more, so that its type can be sorted in
  // one place. Called with no exception in flight, it would terminate the program.
  try {
    throw;
  } catch (const S3Error& error) {
    throw rt::ConnectionError(refused + error.what(), std::current_exception());
  } catch (const rt::ConnectionError& error) {
    throw rt::ConnectionError(network + error.what(), std::current_exception());
  } catch (const rt::TimeoutError& error) {
    throw rt::ConnectionError(network + error.what(), std::current_exception());
  }
}

rt::HttpClientOptions client_options(const MinioTimeouts& timeouts) {
  rt::HttpClientOptions options;
  // Connecting has a limit of its own, while the one request limit serves as both the read timeout
  // and the overall timeout.
  options.connect_timeout = timeouts.connect;
  options.read_timeout = timeouts.request;
  options.timeout = timeouts.request;
  return options;
}

}  // namespace

MinioConfig MinioConfig::from_env() {
  const auto endpoint = env("OBJECT_STORAGE_URL");
  const auto access_key = env("OBJECT_STORAGE_USER");
  const auto secret_key = env("OBJECT_STORAGE_PASSWORD");
  const auto bucket = env("OBJECT_STORAGE_BUCKET");
  // An empty value counts as missing, and the error names all four variables whichever one is
  // absent.
  for (const auto* required : {&endpoint, &access_key, &secret_key, &bucket})
    if (!*required || (*required)->empty())
      throw rt::ValueError(
          "MinIO configuration incomplete. Required environment variables: OBJECT_STORAGE_URL, "
          "OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET");
  MinioConfig config{
      .endpoint = *endpoint, .access_key = *access_key, .secret_key = *secret_key, .bucket = *bucket};
  // When the variable is unset, the default of MinioConfig stays. Once it is set, any word but
  // these four, the empty string included, means false.
  if (const auto secure = env("OBJECT_STORAGE_SECURE")) {
    const std::string word = lower(*secure);
    config.secure = word == "true" || word == "1" || word == "yes" || word == "on";
  }
  return config;
}

std::string MinioConfig::repr() const {
  // The secret key is replaced by a fixed mask, which does not show its length either; the access
  // key appears in full.
  return "MinioConfig(endpoint=" + rt::repr_text(endpoint) + ", access_key=" + rt::repr_text(access_key) +
         ", secret_key='***', bucket=" + rt::repr_text(bucket) + ", secure=" + (secure ? "True" : "False") +
         ")";
}

// The base is initialised before the members, so the error text is built while code still holds
// its value. The message, resource and request id are kept only within that text.
S3Error::S3Error(std::string code, std::string message, int status, std::string resource,
                 std::string request_id)
    : rt::Error(s3_error_text(code, message, resource, request_id)),
      code_(std::move(code)),
      status_(status) {}

// The I/O thread: a loop of its own holding the one keep-alive HTTP client. A call hands its
// request over and waits for the answer, so no caller's loop is ever needed or blocked on itself.
struct MinioObjectStorage::Impl {
  // Members are initialised in the order of their declaration at the end of the struct, whatever
  // the order written here. host is parsed from base_url, so base_url must stay declared ahead of
  // it.
  Impl(const MinioConfig& config, MinioTimeouts timeouts, MinioLimits limits)
      : base_url((config.secure ? "https://" : "http://") + checked_endpoint(config.endpoint)),
        host(rt::parse_http_url(base_url).authority()),
        credentials{config.access_key, config.secret_key, {}, std::string(REGION), "s3"},
        limits(limits),
        http(client_options(timeouts)) {
    rt::crypto::set_up_library();  // before a thread of ours uses OpenSSL
    // Started in the body, when the other members exist. The work guard keeps run from returning
    // while no request is pending, so the thread stays available between calls.
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    work.reset();
    asio::post(io, [this] { http.close_idle(); });
    // The thread runs io and must have ended before the members are destroyed; destroying a
    // std::thread that is still joinable would also terminate the program.
    thread.join();
  }

  // The path of the bucket, or of an object in it, encoded once.
  std::string path(const std::string& bucket, const std::optional<std::string>& object_key) const {
    // Without a key this is the path of the bucket itself. The result is both signed and put into
    // the URL; encoding it again for one of the two would make the signature fail.
    std::string out = "/" + rt::percent_encode(bucket, false);
    if (object_key) out += "/" + rt::percent_encode(checked_object_key(*object_key), true);
    return out;
  }

  // An answer other than an object's content is read within limits.max_answer_size: a listing
  // page or an error is small, whatever a store sends.
  enum class Reading { object, answer };

  // Returns the answer whatever its status; judging the status is the caller's part. Only a failed
  // transfer arrives as an exception.
  Answer send(std::string method, std::string encoded_path, const sigv4::QueryItems& query = {},
              std::string body = {}, rt::Headers headers = {}, Reading reading = Reading::answer) {
    // Signed with the real time: the store compares it with its own clock.
    sigv4::sign_request(headers, method, host, encoded_path, query, body, credentials,
                        std::chrono::system_clock::now());
    // The URL repeats the items that were signed, so the store can compute the same signature from
    // what it receives.
    std::string url = base_url + encoded_path;
    if (!query.empty()) url += "?" + sigv4::query_string(query);
    // method, headers and body are moved only now, because signing above still needs them.
    rt::HttpRequest request(std::move(method), std::move(url), std::move(headers), std::move(body));
    const std::size_t max_body_size =
        reading == Reading::object ? http.options().max_body_size : limits.max_answer_size;
    rt::HttpResponse response;
    try {
      // get() blocks the calling thread and rethrows here what the coroutine threw. It must not
      // run on the I/O thread, which would then wait for itself.
      response = asio::co_spawn(io, http.request(std::move(request), max_body_size), asio::use_future).get();
    } catch (const rt::ValueError& error) {
      // The fields sent were checked before, so what the HTTP client refuses here is the answer:
      // a body past its bound, which fails the transfer as a cut one does.
      std::string text = error.what();
      // The limit is named only where it applied; an object's content is bounded by the HTTP
      // client's own option.
      if (reading == Reading::answer) text += " (max_answer_size)";
      throw rt::ConnectionError(std::move(text), std::current_exception());
    }
    return Answer{response.status, std::move(response.body)};
  }

  const std::string base_url;
  const std::string host;
  const sigv4::Credentials credentials;
  const MinioLimits limits;
  asio::io_context io;
  // Made from io, so it must be declared after it; destruction runs in reverse order and ends the
  // guard first.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  rt::HttpClient http;
  std::thread thread;
};

// Without a given configuration the environment is read, which throws when it is incomplete. Impl
// is built from the config member, since given has been moved from by then. With ensure_bucket,
// construction blocks on the store and fails if the bucket can be neither found nor made; without
// it, the first upload does this work.
MinioObjectStorage::MinioObjectStorage(std::optional<MinioConfig> given, bool ensure_bucket,
                                       MinioTimeouts timeouts, MinioLimits limits)
    : config(given ? std::move(*given) : MinioConfig::from_env()),
      bucket(config.bucket),
      impl_(std::make_unique<Impl>(config, timeouts, limits)) {
  if (ensure_bucket) _ensure_bucket_exists();
}

// Defined here, where Impl is a complete type, as std::unique_ptr needs in order to destroy it.
MinioObjectStorage::~MinioObjectStorage() = default;

// Looks the bucket up with HEAD and creates it with PUT when it is missing. After one success the
// flag saves later calls the round trip, so a bucket removed afterwards is not noticed here.
void MinioObjectStorage::_ensure_bucket_exists() {
  if (_bucket_exists) return;
  const std::string bucket_path = impl_->path(bucket, std::nullopt);
  try {
    const Answer lookup = impl_->send("HEAD", bucket_path);
    if (lookup.status == 200) {
      _bucket_exists = true;
      return;
    }
    // Only a 404 says that the bucket is missing. A 403 without a body ends in the PermissionError
    // below, not in an attempt to create a bucket that may well exist.
    if (lookup.status != 404) throw error_of(lookup, false);
    const Answer made = impl_->send("PUT", bucket_path);
    // Another client creating it first counts as created.
    if (made.status != 200 && error_of(made, false).code() != "BucketAlreadyOwnedByYou")
      throw error_of(made, false);
    _bucket_exists = true;  // only now: a failed creation is tried again
  } catch (const S3Error& error) {
    // Only the store's refusals are translated here; a connection failure or timeout from send
    // reaches the caller with its own text.
    if (error.code() == S3_ERR_ACCESS_DENIED)
      throw rt::PermissionError("Access denied: Insufficient permissions to create bucket '" + bucket +
                                    "'. Please check your AWS/MinIO user permissions.",
                                std::current_exception());
    throw rt::ConnectionError("Failed to create bucket '" + bucket + "': " + error.what(),
                              std::current_exception());
  }
}

// Either kind of input ends up as one string in memory, since send signs and sends a complete
// body. Bytes are moved out of the caller's variant, and empty content is refused.
std::pair<std::string, std::uint64_t> MinioObjectStorage::_prepare_file_stream(
    FileStream& file_stream) const {
  std::string body;
  if (auto* bytes = std::get_if<rt::Bytes>(&file_stream)) {
    body = std::move(bytes->data());  // the caller handed the bytes over
  } else {
    std::istream* stream = std::get<std::istream*>(file_stream);
    if (!stream) throw rt::ValueError("Invalid file stream: no stream given");
    // Measured by seeking, from where it stands to its end, and read from there.
    const std::streampos start = stream->tellg();
    // tellg answers -1 on a stream that has already failed or has no position, such as a pipe.
    if (start == std::streampos(-1))
      throw rt::ValueError("Invalid file stream: the stream cannot tell its position");
    stream->seekg(0, std::ios::end);
    const std::streampos end = stream->tellg();
    // The position is put back before the measurement is judged; the stream's state then also
    // shows whether this second seek failed.
    stream->seekg(start);
    if (end == std::streampos(-1) || !*stream)
      throw rt::ValueError("Invalid file stream: the stream cannot seek");
    // A stream of 10 bytes standing at position 4 gives a body of 6 bytes, those at positions 4 to
    // 9.
    body.resize(static_cast<std::size_t>(end - start));
    stream->read(body.data(), static_cast<std::streamsize>(body.size()));
    // A file shortened after the measurement delivers fewer bytes; without this check the rest of
    // the body would be stored as zero bytes.
    if (stream->gcount() != static_cast<std::streamsize>(body.size()))
      throw rt::ValueError("Invalid file stream: the stream ended before its measured length");
  }
  if (body.empty()) throw rt::ValueError("File stream is empty.");
  const std::uint64_t length = body.size();
  return {std::move(body), length};
}

// The key and the header fields are checked before anything is sent, so a bad one does not lead to
// the bucket being created. The filename is ignored, and the key returned is the one given.
std::string MinioObjectStorage::upload(const std::string& object_key, FileStream file_stream,
                                       std::optional<std::string>, std::optional<std::string> content_type,
                                       std::optional<ObjectMetadata> metadata) {
  const std::string object_path = impl_->path(bucket, object_key);
  rt::Headers headers{{"Content-Type", content_type.value_or("application/octet-stream")}};
  // Names are lower-cased, so {"Owner", "me"} goes out as "x-amz-meta-owner" with the value "me".
  // Names that differ only in case end up as the same header name.
  if (metadata)
    for (const auto& [name, value] : *metadata) headers.add("x-amz-meta-" + lower(name), value);
  // This stands outside the try, so a refused field reaches the caller as the check's own error.
  // send relies on it, because it takes a ValueError from the HTTP client as a fault of the
  // answer.
  for (const auto& [name, value] : headers) rt::check_header_field(name, value);  // the caller's input
  if (!_bucket_exists) _ensure_bucket_exists();
  auto [body, length] = _prepare_file_stream(file_stream);
  try {
    const Answer answer = impl_->send("PUT", object_path, {}, std::move(body), std::move(headers));
    if (answer.status != 200) throw error_of(answer, true);
  } catch (...) {
    rethrow_mapped("Failed to upload object '" + object_key + "' to Minio: ",
                   "A network error occurred during object upload: ");
  }
  return object_key;
}

rt::Bytes MinioObjectStorage::get(const std::string& object_key) {
  try {
    // A key refused by path throws its ValueError inside this try; rethrow_mapped has no handler
    // for it, so it reaches the caller as it is.
    Answer answer = impl_->send("GET", impl_->path(bucket, object_key), {}, {}, {}, Impl::Reading::object);
    if (answer.status != 200) throw error_of(answer, true);
    return rt::Bytes(std::move(answer.body));
  } catch (const S3Error& error) {
    // Only a missing key becomes a KeyError. A missing bucket, when the store's error body says
    // so, stays a ConnectionError, so callers can tell the two apart.
    if (error.code() == S3_ERR_NO_SUCH_KEY)
      throw rt::KeyError("Object with key '" + object_key + "' not found", std::current_exception());
    // The network text is empty because only an S3Error can get here.
    rethrow_mapped("Failed to get object '" + object_key + "': ", "");
  } catch (...) {
    rethrow_mapped("Failed to get object '" + object_key + "': ",
                   "A network error occurred during object retrieval: ");
  }
}

void MinioObjectStorage::delete_(const std::string& object_key) {
  try {
    const Answer answer = impl_->send("DELETE", impl_->path(bucket, object_key));
    // S3 answers a successful delete with 204; a plain 200 is accepted as well.
    if (answer.status != 204 && answer.status != 200) throw error_of(answer, true);
  } catch (const S3Error& error) {
    // An object that is already gone counts as removed, so a delete can be repeated without an
    // error.
    if (error.code() == S3_ERR_NO_SUCH_KEY) return;
    rethrow_mapped("Failed to delete object '" + object_key + "': ", "");
  } catch (...) {
    rethrow_mapped("Failed to delete object '" + object_key + "': ",
                   "A network error occurred during file deletion: ");
  }
}

bool MinioObjectStorage::object_exists(const std::string& object_key) {
  try {
    // HEAD asks for the status without the content. Its answer has no body, so error_of goes by
    // the status alone: a 404 ends as false below and a 403 as a ConnectionError.
    const Answer answer = impl_->send("HEAD", impl_->path(bucket, object_key));
    if (answer.status == 200) return true;
    throw error_of(answer, true);
  } catch (const S3Error& error) {
    // A missing bucket also means that the object does not exist, so it is no error here.
    if (error.code() == S3_ERR_NO_SUCH_KEY || error.code() == S3_ERR_NO_SUCH_BUCKET) return false;
    rethrow_mapped("Failed to check object existence '" + object_key + "': ", "");
  } catch (...) {
    rethrow_mapped("Failed to check object existence '" + object_key + "': ",
                   "A network error occurred while checking object existence: ");
  }
}

// Fetches page after page until one is not truncated and returns the keys in the order the store
// sent them. A listing beyond max_keys is an error, never a silently shortened result.
std::vector<std::string> MinioObjectStorage::list_objects(const std::string& prefix, std::size_t max_keys) {
  const std::string failed = "Failed to list objects in bucket '" + bucket + "': ";
  std::vector<std::string> keys;
  // Digests of the tokens followed, not the tokens: a store may send tokens of any length.
  std::set<std::string> tokens_seen;
  std::optional<std::string> token;
  for (;;) {
    // list-type 2 selects the S3 listing that pages by continuation token; the first request
    // carries none and starts at the beginning.
    sigv4::QueryItems query{{"list-type", "2"}, {"prefix", prefix}};
    if (token) query.emplace_back("continuation-token", *token);
    // Declared outside the try because the keys are copied out of it after the checks have passed.
    pugi::xml_document document;
    std::optional<std::string> next;
    try {
      const Answer answer = impl_->send("GET", impl_->path(bucket, std::nullopt), query);
      if (answer.status != 200) throw error_of(answer, false);
      if (!document.load_buffer(answer.body.data(), answer.body.size()))
        throw S3Error("MalformedXML", "the listing could not be read", answer.status);
      const pugi::xml_node result = document.child("ListBucketResult");
      // An absent IsTruncated reads as an empty string, which makes this the last page.
      if (std::string_view(result.child_value("IsTruncated")) == "true") {
        next = result.child_value("NextContinuationToken");
        // Following an empty token could not lead on to the next page, so the listing fails
        // instead of returning an incomplete result.
        if (next->empty())
          throw S3Error("MalformedXML", "a truncated listing without a continuation token", 200);
      }
      // The whole page is checked before any of its keys is copied.
      for (pugi::xml_node entry : result.children("Contents"))
        if (std::strlen(entry.child_value("Key")) > S3_MAX_KEY_SIZE)
          throw S3Error("MalformedXML",
                        "a listing entry whose key is longer than S3 allows (" +
                            std::to_string(S3_MAX_KEY_SIZE) + " bytes)",
                        200);
    } catch (...) {
      rethrow_mapped(failed, "A network error occurred while listing objects: ");
    }
    for (pugi::xml_node entry : document.child("ListBucketResult").children("Contents")) {
      // Tested before adding: with max_keys 1000 a listing of exactly 1000 keys is returned, and
      // key 1001 raises the error.
      if (keys.size() == max_keys)
        throw rt::ConnectionError(failed + "the listing holds more than max_keys (" +
                                  std::to_string(max_keys) + ") keys");
      keys.emplace_back(entry.child_value("Key"));
    }
    if (!next) return keys;
    std::string digest = rt::crypto::sha256(*next).data();
    // If page 1 names token a, page 2 names b and page 3 names a again, following it would fetch
    // page 2 once more and the loop would not end.
    if (tokens_seen.contains(digest))
      throw rt::ConnectionError(failed + "the store sent a continuation token of this listing again, " +
                                "which would be followed for ever");
    // Bounds the number of pages too: a store could go on sending empty pages with new tokens,
    // which the limit on keys would not notice.
    if (tokens_seen.size() == max_keys)
      throw rt::ConnectionError(failed + "the listing goes on past max_keys (" + std::to_string(max_keys) +
                                ") continuation tokens");
    tokens_seen.insert(std::move(digest));
    token = std::move(next);
  }
}

// Nothing is asked of the store, so a URL is produced whether or not the object exists.
std::string MinioObjectStorage::generate_presigned_url(const std::string& object_key, std::int64_t expires,
                                                       std::optional<ObjectMetadata> response_headers) {
  if (expires <= 0) throw rt::ValueError("Expiration time must be positive");
  // This bound also keeps the conversion to seconds below from overflowing.
  if (expires > MAX_PRESIGN_HOURS)
    throw rt::ValueError("Expiration time must be at most " + std::to_string(MAX_PRESIGN_HOURS) + " hours");
  const std::string path = impl_->path(bucket, object_key);
  sigv4::QueryItems query;
  // The response headers travel as query items and are handed over before signing, so that the
  // signature covers them.
  if (response_headers)
    for (const auto& [name, value] : *response_headers) query.emplace_back(name, value);
  // Hours become seconds here: the default of 24 gives 86400, and the maximum of 168 gives 604800.
  // The path signed is the very one placed in the URL.
  return impl_->base_url + path + "?" +
         sigv4::presigned_query(impl_->host, path, std::move(query), expires * 3600, impl_->credentials,
                                std::chrono::system_clock::now());
}

}  // namespace ornil_agents::storage::clients
